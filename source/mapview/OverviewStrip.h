#pragma once

#include "engine/TuneNote.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <tuple>
#include <vector>

namespace vnk
{
class MapInstances;

// The colour the big view gives the k-th other instance, by its place among them in the registry.
juce::Colour otherInstanceColour (int k) noexcept;

// What the big view's overview strip is drawn from, kept between paints. The strip shows every note
// of every instance, tens of thousands of them, so each instance's notes are turned into strip marks
// only when its map changed, and the marks are drawn into an image only when what they show changed.
// [message thread]
class OverviewStrip
{
public:
    // Takes in the notes of every listed instance, the view's own drawn last, under the registry's
    // mutex; instances that left are forgotten. Returns the notes' latest end in seconds
    // (at least 10) and their lowest and highest pitch (lowest above highest when there are none).
    std::tuple<double, float, float> collect (const MapInstances&);

    // The marks of the collected notes over a transparent strip 25 pixels high whose left edge is at
    // x = `left` in the view and which is `width` wide, covering `length` seconds and the pitches low
    // to high: the other instances in their colours at alpha 8C, this one in `tuned`. The image is
    // as wide as the strip, rounded up.
    const juce::Image& marks (float left, float width, double length, float low, float high, juce::Colour tuned);

private:
    // One note on the strip: its span in seconds and the pitch it is drawn at.
    struct Mini
    {
        double start = 0.0, end = 0.0;
        float pitch = 0.0f;
    };

    // One instance's notes as of its map version and timeline rate.
    struct Source
    {
        uint64_t serial = 0;
        int version = -1;
        double rate = 0.0;
        std::vector<Mini> minis;
        double end = 0.0;              // the latest end, seconds
        float low = 0.0f, high = 0.0f; // pitch range of the minis (when there are any)
        bool used = false;             // still listed at this paint
    };

    // What the marks image shows: the sources in drawing order, and the strip's scale.
    struct Key
    {
        std::vector<std::tuple<uint64_t, int, double>> sources; // serial, version, rate: others first, this one last
        double length = 0.0;
        int width = 0;
        float low = 0.0f, high = 0.0f;
        juce::uint32 tuned = 0;

        bool operator== (const Key& o) const
        {
            return sources == o.sources && length == o.length && width == o.width && low == o.low && high == o.high
                   && tuned == o.tuned;
        }
    };

    std::vector<Source> sources;
    std::vector<TuneNote> work; // copies of one instance's notes, reused
    std::vector<size_t> order;  // indices into sources: the other instances in registry order, then this one
    bool ownLast = false;       // the last of `order` is this instance (it is listed)
    juce::Image image;          // the minis over a transparent strip, premultiplied
    Key drawn;                  // what `image` shows
};
} // namespace vnk
