#pragma once

#include "mapview/MapInstances.h"
#include "mapview/MapScene.h"
#include "mapview/MapViewState.h"
#include "mapview/OverviewStrip.h"
#include "mapview/PixelColumns.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace vnk
{
// How the map view draws itself from a scene and the view's state: the frame and legend, then either
// the live history or the map with its lanes, time grid, notes, curves, previews of edited notes,
// cursor, play position and rubber band; and in the big view the other instances' maps behind the
// notes, the overview strip and the floating panel's background (BigViewPainting.cpp).
//
// Drawing is kept to what the clip can show: the plot's background is laid in one pass, and notes and
// curves outside the clip are not built at all. [message thread]
class MapPainter
{
public:
    static constexpr juce::uint32 tunedArgb = 0xffc77dff; // the tuned colour; the sung one is 0xff4aa8ff

    // `instances` are what the big view draws of the other instances, told apart from the view's own.
    explicit MapPainter (const MapInstances& instances);

    void paint (juce::Graphics&, const MapScene&, const MapViewState&);

    // The opaque colour the view is painted over, or transparent when that is not one colour.
    void setBackdrop (juce::Colour colour) noexcept { backdrop = colour.isOpaque() ? colour : juce::Colour(); }

    // Where the view is painted over an image instead (the panel's backdrop): the image as it is shown
    // one to one (invalid while there is none) and the view's top-left corner in it. The plot's
    // background is then composed over those pixels once and copied in opaque while the pixels, the
    // lanes and the size stay the same; at any other scale it is laid translucent as before.
    using BackdropPixels = std::function<std::pair<juce::Image, juce::Point<int>>()>;
    void setBackdropPixels (BackdropPixels source) { backdropPixels = std::move (source); }

    // The seconds the big view's overview strip covered at its last paint.
    double overviewLength() const noexcept { return overviewSeconds; }

    // A lane's name for a MIDI note number ("C4" for 60); the time grid's label at t seconds.
    static juce::String laneName (int midi);
    static juce::String timeLabel (double seconds, double gridStep);

private:
    void paintLive (juce::Graphics&, juce::Rectangle<float> plot);
    void paintMap (juce::Graphics&, juce::Rectangle<float> plot);
    void lanes (juce::Graphics&, juce::Rectangle<float> plot);
    void paintNotes (juce::Graphics&, juce::Rectangle<float> plot);
    // `under`: the thickness of an opaque line drawn next from the same points over this one; where the
    // curve is drawn as columns, their pixels under that line are left to it.
    void paintMapCurve (juce::Graphics&, const std::vector<int16_t>& curve, juce::Colour, bool hideEdited,
                        float thickness, juce::Rectangle<float> plot, float under = 0.0f);
    // A curve's points where painting reads them: point i at points[i - first] for i in [first,
    // first + count), each `step` timeline samples; points are read whole, so they may be an engine's
    // own, written by its audio thread meanwhile, as well as a copy.
    struct CurvePoints
    {
        const int16_t* points = nullptr;
        int64_t first = 0, count = 0;
        int step = 1;
        int at (int64_t i) const noexcept
        {
            const int64_t k = i - first;
            return k >= 0 && k < count ? Tuner::loadPoint (points[k]) : 0;
        }
    };
    // The same for a curve of any instance, whose points count at `rate`, leaving out points the line
    // passes within `tolerance` pixels of.
    void paintMapCurve (juce::Graphics&, const CurvePoints&, double rate, juce::Colour, bool hideEdited,
                        float thickness, juce::Rectangle<float> plot, float tolerance, float under = 0.0f);
    void paintPreviews (juce::Graphics&, juce::Rectangle<float> plot);
    // The big view: other instances' maps behind the notes, then the overview strip and the floating
    // panel's background over everything.
    void paintOthers (juce::Graphics&, juce::Rectangle<float> plot);
    void paintOverview (juce::Graphics&);

    const MapScene& scene() const noexcept { return *sceneNow; }
    const MapViewState& view() const noexcept { return *viewNow; }
    const MapViewport& port() const noexcept { return viewNow->viewport(); }

    const MapInstances instances;
    juce::Colour backdrop;
    BackdropPixels backdropPixels;
    // The plot's background rows of one colour (first row, colour), and that background composed over
    // the backdrop's pixels, with what it was made from.
    std::vector<std::pair<int, juce::Colour>> rowRuns;
    struct PlotBackground
    {
        juce::Image image, under;
        juce::Point<int> at;
        juce::Rectangle<int> area;
        std::vector<std::pair<int, juce::Colour>> rows;
    } plotBackground;
    // Copies the plot's background in from its composed image, composing it first if it is stale;
    // false where it cannot (no backdrop pixels, another scale, translucent pixels).
    bool backgroundOverBackdrop (juce::Graphics&, juce::Rectangle<int> area);
    const MapScene* sceneNow = nullptr; // during a paint
    const MapViewState* viewNow = nullptr;
    std::vector<float> medianWork;
    std::vector<std::pair<int64_t, int64_t>> editedSpans; // per paint: edited notes' spans, merged
    // per paint: a dense curve's pitch span in each pixel column, kept for a second drawing of it
    struct ColumnSpan
    {
        int column;
        float lo, hi;
    };
    std::vector<ColumnSpan> columnWork;
    std::vector<ColumnSpan> columnCents; // the same spans in cents, lo the lowest, hi the highest
    // columnCents already hold the next dense curve's spans as found from its points before this
    // index: all of them (the largest), those the engine had passed and will not write again, or none.
    int64_t columnCentsBefore = std::numeric_limits<int64_t>::min();
    std::array<PixelRects, 12> pixelRects; // per paint: the lists of rectangles in whole pixels
    const int16_t* columnCurve = nullptr;
    bool columnHidesEdited = false;
    juce::Rectangle<int> columnClip;
    // A dense curve's columns in cents, kept between paints while everything they are made from stays
    // as it was: the instance's map and position, the points the message thread set, the points read
    // and their rate, the time across the plot, the plot and the clip (not the pitch span: the spans
    // are kept in cents). Its audio thread writes points only where it plays, so while only the
    // position moves on, the columns of the points it had passed are kept and the rest found again.
    // For the view's own curves the points are the scene's copy, told apart by what it was copied
    // from; for another instance they are its engine's own. Kept for each of this instance's two
    // curves and each other drawn.
    struct KeptColumns
    {
        struct Key
        {
            uint64_t serial = 0;
            int mapVersion = 0;
            int64_t position = 0;
            uint32_t curveEdits = 0;
            const int16_t* points = nullptr;
            int64_t first = 0, count = 0;
            int step = 0;
            double rate = 0.0, start = 0.0, span = 0.0;
            juce::Rectangle<float> plot;
            juce::Rectangle<int> clip;
            // Everything but the position.
            bool samePoints (const Key& o) const noexcept
            {
                return serial == o.serial && mapVersion == o.mapVersion && curveEdits == o.curveEdits
                       && points == o.points && first == o.first && count == o.count && step == o.step && rate == o.rate
                       && start == o.start && span == o.span && plot == o.plot && clip == o.clip;
            }
        } key;
        std::vector<ColumnSpan> columns;
        bool drawn = false; // in the paint under way
    };
    std::vector<KeptColumns> otherColumns;
    std::array<KeptColumns, 2> ownColumns; // the sung curve's, the tuned curve's
    // Where a curve's points are as they were when `was` was current: before this point index (the
    // largest: everywhere, the lowest: nowhere). Its audio thread writes points only where it plays, so
    // when it has only played on (by at most a few seconds: a longer move is taken for a jump), the
    // points one second or more behind where it was are those it had passed and will not write again
    // before it comes back.
    static int64_t unchangedBefore (const KeptColumns::Key& was, const KeptColumns::Key& now) noexcept;
    // Each edited note's sung pitches (as in the scene's notes), with the last point they were found
    // from, kept between paints as far as the notes and the sung points under them stay as they were:
    // the key is that of columns without points, plot or clip.
    struct NotePitches
    {
        float whole = 0.0f, lowest = 0.0f, highest = 0.0f; // the upper median and the extremes
        int64_t last = 0;
        bool known = false, voiced = false;
    };
    struct
    {
        KeptColumns::Key key;
        std::vector<NotePitches> notes;
    } notePitches;
    // The key of a curve's columns for its points over the plot, as this paint reads them.
    KeptColumns::Key columnsKey (const CurvePoints&, double rate, juce::Rectangle<float> plot,
                                 juce::Rectangle<int> clip) const noexcept;
    // paintMapCurve with the columns kept in `kept` for `key`, which it keeps there for the next paint.
    void paintKeptCurve (KeptColumns& kept, const KeptColumns::Key& key, juce::Graphics&, const CurvePoints&,
                         double rate, juce::Colour, bool hideEdited, float thickness, juce::Rectangle<float> plot,
                         float tolerance, float under = 0.0f);
    // Point i of a curve, 0 where it has no pitch or, with hideEdited, lies in an edited note's span
    // (`hidden`: the first such span that may still hold a point, for points visited in order).
    int shownPoint (const CurvePoints&, int64_t i, bool hideEdited, size_t& hidden) const noexcept;
    // Finds a dense curve's columns into columnCents, keeping those found from points before `kept`.
    void spanColumns (const CurvePoints&, double step, int64_t from, int64_t to, bool hideEdited,
                      juce::Rectangle<float> clip, int perColumn, int64_t kept);
    OverviewStrip overview; // the big view's strip, between paints
    double overviewSeconds = 10.0;
    std::vector<TuneNote> otherNotes; // per paint: one other instance's visible notes
};
} // namespace vnk
