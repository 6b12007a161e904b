// What the panel draws itself: backdrop, logo, header and the main meter, and the tick that moves it.
#include "editor/Editor.h"

#include <cmath>

namespace vnk
{
namespace
{
const juce::Colour tint { 0xffb45cff };
const juce::Colour orange { 0xffff9f43 };

juce::Colour alpha (juce::Colour c, float a)
{
    return withAlphaByte (c, (juce::uint8) juce::roundToInt (juce::jlimit (0.0f, 1.0f, a) * 255.0f));
}

// A soft round light over the whole area, fading out at `radius`.
void glow (juce::Graphics& g, juce::Rectangle<float> area, float x, float y, float radius, juce::Colour c, float a)
{
    // The final true makes the gradient radial, so the second point serves only to set the radius.
    juce::ColourGradient grad (alpha (c, a), x, y, alpha (c, 0.0f), x + radius, y, true);
    // At half the radius the light is down to 30 % of its strength, where a straight fade would
    // still have 50 %: for a = 0.32 that is 0.096 instead of 0.16. This gives a small core with a
    // wide, faint skirt.
    grad.addColour (0.5, alpha (c, 0.3f * a));
    g.setGradientFill (grad);
    g.fillRect (area);
}

// A bundle of luminous strands swelling between a and b, paired into faint ribbons.
void streaks (juce::Graphics& g, juce::Point<float> a, juce::Point<float> b, float amp, float turns, float phase,
              int strands, float spread, float al)
{
    constexpr float pi = juce::MathConstants<float>::pi;
    const auto d = b - a;
    // The normal to the line from a to b, along which strands are displaced. The floor of 1 avoids
    // a division by zero when both points coincide.
    const auto nrm = juce::Point<float> (-d.y, d.x) / juce::jmax (d.getDistanceFromOrigin(), 1.0f);

    // The point of strand i at fraction u of the way from a to b. Both displacements are
    // multiplied by env, which is practically zero at the two ends, so all strands meet in a and b
    // and fan out between them.
    const auto point = [&] (int i, float u) {
        // Runs from 0 to 1 across the bundle; a single strand gets 0, as strands - 1 would be a
        // zero divisor.
        const float t = strands > 1 ? (float) i / (float) (strands - 1) : 0.0f;
        // In float, sin (pi) can come out slightly below zero, and a negative base with the
        // exponent 1.3 would give NaN, hence the floor.
        const float env = std::pow (juce::jmax (std::sin (pi * u), 0.0f), 1.3f);
        // With a spread of 56, strand 0 at u = 0.5 gets -0.5 * 56 * 1 * 1.21, about 34 px to one
        // side before the wave is added.
        const float off = (t - 0.5f) * spread * env * (1.0f + 0.35f * std::sin (5.0f * u + 2.0f * t));
        const float wave = amp * env * std::sin (0.9f * t + 2.0f * pi * turns * u + phase);
        return a + d * u + nrm * (off + wave);
    };

    // Pairs strands 0 and 1, 2 and 3, and so on. With an odd count such as 7 the last strand has
    // no partner and gets no ribbon.
    for (int i = 0; i + 1 < strands; i += 2)
    {
        juce::Path ribbon;
        ribbon.startNewSubPath (point (i, 0.0f));
        for (int k = 1; k <= 120; ++k)
            ribbon.lineTo (point (i, (float) k / 120.0f));
        // Back along the neighbouring strand, so that the closed path encloses the space between
        // the two.
        for (int k = 120; k >= 0; --k)
            ribbon.lineTo (point (i + 1, (float) k / 120.0f));
        ribbon.closeSubPath();
        g.setGradientFill ({ alpha (kCyan, 0.1f * al), a, alpha (tint, 0.16f * al), b, false });
        g.fillPath (ribbon);
    }

    const auto strandGradient = [&] (bool bright, float scale) {
        juce::ColourGradient grad (alpha (kCyan, (bright ? 0.9f : 0.45f) * al * scale), a,
                                   alpha (tint, (bright ? 1.0f : 0.6f) * al * scale), b, false);
        grad.addColour (0.45, alpha (tint.interpolatedWith (kCyan, 0.35f), (bright ? 1.0f : 0.5f) * al * scale));
        return grad;
    };

    for (int i = 0; i < strands; ++i)
    {
        juce::Path strand;
        strand.startNewSubPath (point (i, 0.0f));
        for (int k = 1; k <= 160; ++k)
            strand.lineTo (point (i, (float) k / 160.0f));

        // The bright strands get a wide stroke at 16 % strength first, so that it lies as a halo
        // under the thin line.
        const bool bright = i == 0 || i == 3;
        if (bright)
        {
            g.setGradientFill (strandGradient (true, 0.16f));
            g.strokePath (strand,
                          juce::PathStrokeType (5.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        }
        g.setGradientFill (strandGradient (bright, 1.0f));
        g.strokePath (strand, juce::PathStrokeType (bright ? 1.3f : 0.7f, juce::PathStrokeType::mitered,
                                                    juce::PathStrokeType::butt));
    }
}
} // namespace

juce::String Editor::latencyText (int samples, double sampleRate)
{
    if (samples < 1)
        return "ZERO LATENCY";
    // An unknown rate (zero or less) reads as 0.0 ms rather than dividing by it.
    const double ms = sampleRate > 0.0 ? samples * 1000.0 / sampleRate : 0.0;
    // One decimal below 10 ms, whole numbers from there: 64 samples at 48000 Hz give "1.3", 512
    // give "11". The choice is made before rounding, so 479 samples (9.98 ms) show "10.0".
    const auto number = ms < 10.0 ? juce::String (ms, 1) : juce::String (juce::roundToInt (ms));
    return "LATENCY " + number + " ms";
}

Editor::MeterFill Editor::meterFill (juce::Rectangle<float> bar, float value, float halfRange) noexcept
{
    // A value or range that is not a number shows an empty bar rather than garbage.
    const float r = std::isfinite (halfRange) ? juce::jmax (halfRange, 1.0f) : 1.0f;
    // Values beyond the range fill their half completely and no more. For a bar 200 px high at y =
    // 0, value 6 and half range 12 give n = 0.5 and a length of 50: lit from 50 to 100. Value -6
    // lights 100 to 150.
    const float n = std::isfinite (value) ? juce::jlimit (-1.0f, 1.0f, value / r) : 0.0f;
    const float half = bar.getHeight() / 2.0f;
    const float len = std::abs (n) * half;
    const float cy = bar.getY() + half;
    if (n >= 0.0f)
        return { { bar.getX(), cy - len, bar.getWidth(), len }, false };
    return { { bar.getX(), cy, bar.getWidth(), len }, true };
}

// Asked anew on every paint and every tick, so a range that changes while the panel is open is
// followed.
float Editor::meterHalfRange() const
{
    return meterRangeSource ? meterRangeSource() : meterRange;
}

// Drops both cached images, so switching off frees them and switching on renders afresh at the
// next paint.
void Editor::setNeonBackdrop (bool on)
{
    backdropCache = {};
    backdropOnScreen = {};
    if (on)
        backdrop = [this] (juce::Graphics& g, juce::Rectangle<int> area) { paintNeonBackdrop (g, area); };
    else
        backdrop = nullptr;
    repaint();
}

void Editor::paintNeonBackdrop (juce::Graphics& g, juce::Rectangle<int> area)
{
    if (area.isEmpty())
        return;

    // Rendered once per size at twice the resolution, then only drawn scaled down.
    if (! backdropCache.isValid() || backdropCache.getWidth() != area.getWidth() * 2
        || backdropCache.getHeight() != area.getHeight() * 2)
    {
        backdropCache = juce::Image (juce::Image::ARGB, area.getWidth() * 2, area.getHeight() * 2, true);
        juce::Graphics ig (backdropCache);
        // Moves the area's corner to the image's origin and then doubles, so everything below is
        // drawn in panel coordinates.
        ig.addTransform (juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY()).scaled (2.0f));

        const auto r = area.toFloat();
        const float X = r.getX(), Y = r.getY(), R = r.getRight(), B = r.getBottom(), h = r.getHeight();
        ig.setGradientFill ({ juce::Colour (0xff09111a), X, Y, juce::Colour (0xff15122a), R, B, false });
        ig.fillRect (r);

        // Positions hang on the area's edges, so the lights keep to their corners when the panel
        // is resized. Several centres lie outside it, and only their outer parts show.
        glow (ig, r, X - 40, B - 125, 200, kCyan, 0.18f);
        glow (ig, r, X + 30, B - 35, 230, tint, 0.32f);
        glow (ig, r, R - 90, Y - 40, 250, tint, 0.24f);
        glow (ig, r, R - 300, Y - 60, 200, kCyan, 0.08f);
        glow (ig, r, X + 260, B + 120, 520, juce::Colour (0xff7a3cff), 0.22f);
        glow (ig, r, R + 60, Y + h / 2, 420, tint, 0.12f);
        glow (ig, r, X - 120, Y + h / 2 - 80, 420, kCyan, 0.10f);

        // This bundle starts left of the area and ends below it, which keeps the points where its
        // strands meet out of sight.
        streaks (ig, { X - 50, B - 125 }, { X + 290, B + 40 }, 16, 0.62f, 2.5f, 7, 56, 0.85f);
        streaks (ig, { R - 520, Y + 34 }, { R + 40, Y + 2 }, 16, 1.0f, 0.3f, 6, 26, 0.8f);
    }

    const auto toArea = juce::AffineTransform::scale ((float) area.getWidth() / (float) backdropCache.getWidth(),
                                                      (float) area.getHeight() / (float) backdropCache.getHeight())
                            .translated ((float) area.getX(), (float) area.getY());

    // Drawn one to one on screen (100 %, no high-density display), the scaled-down backdrop is kept
    // too: the meter and the map view repaint parts of the panel 30 times a second, and copying the
    // pixels costs far less than scaling them down each time, with the same result.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f)
    {
        // An image not yet made has empty bounds and so differs from any area that gets this far.
        // Only the size is compared, as the image is stored without the area's position.
        if (backdropOnScreen.getBounds() != area.withZeroOrigin())
        {
            backdropOnScreen = juce::Image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);
            juce::Graphics sg (backdropOnScreen);
            // Takes the area's position out again, because this image starts at its own origin;
            // drawImageAt puts it back.
            sg.drawImageTransformed (backdropCache, toArea.translated ((float) -area.getX(), (float) -area.getY()));
        }
        g.drawImageAt (backdropOnScreen, area.getX(), area.getY());
        return;
    }
    g.drawImageTransformed (backdropCache, toArea);
}

void Editor::paint (juce::Graphics& g)
{
    g.fillAll (kBg);
    if (backdrop)
        backdrop (g, getLocalBounds());

    if (logo.isValid())
    {
        // Fitted into its area, centred.
        const auto area = grid().logoArea().toFloat();
        const float bw = area.getWidth(), bh = area.getHeight();
        const float iw = (float) logo.getWidth(), ih = (float) logo.getHeight();
        // The smaller ratio keeps the proportions: a 400 x 200 logo in a 100 x 100 area is scaled
        // by 0.25 to 100 x 50, with 25 px left above and below.
        const float s = juce::jmin (bw / iw, bh / ih);
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImageTransformed (logo, juce::AffineTransform::scale (s).translated (area.getX() + (bw - iw * s) / 2.0f,
                                                                                   area.getY() + (bh - ih * s) / 2.0f));
    }

    paintHeader (g);
    paintMeter (g);
}

void Editor::paintHeader (juce::Graphics& g)
{
    const juce::Font titleFont (titleFontHeight, juce::Font::bold);
    g.setColour (kCyan);
    g.setFont (titleFont);
    g.drawText (title, grid().title(), juce::Justification::centredLeft, true);

    const auto [samples, rate] = currentLatency();
    // Records what was really drawn. timerCallback compares with it and does not set it itself, so
    // it keeps asking for a repaint until one has taken place.
    shownLatency = samples;
    shownLatencyText = latencyText (samples, rate);
    g.setColour (withAlphaByte (kCream, 0x73));
    g.setFont (juce::Font (10.5f, juce::Font::bold));
    g.drawText (shownLatencyText, grid().latencyText (titleWidth()), juce::Justification::centredLeft, true);
}

// Must measure with the same font as paintHeader draws the title in, as the latency text is placed
// by this width.
int Editor::titleWidth() const
{
    return juce::roundToInt (juce::Font (titleFontHeight, juce::Font::bold).getStringWidthFloat (title));
}

std::pair<int, double> Editor::currentLatency() const
{
    if (latencySource)
        return latencySource();
    return { processor.getLatencySamples(), processor.getSampleRate() };
}

void Editor::paintMeter (juce::Graphics& g)
{
    const auto bar = meterBounds.toFloat();
    g.setColour (kPanel);
    g.fillRoundedRectangle (bar, 4.0f);

    // Draws the value stored by the last tick instead of asking meterValue again.
    const auto fill = meterFill (bar, meterShown, meterHalfRange());
    g.setColour (fill.negative ? orange : kCyan);
    g.fillRect (fill.area);
    g.setColour (kCream);
    // The zero line goes over the fill and sticks out 5 px on both sides, so it shows at any
    // value.
    g.fillRect (bar.getX() - 5.0f, bar.getCentreY() - 1.0f, bar.getWidth() + 10.0f, 2.0f);

    const int x = meterBounds.getX(), y = meterBounds.getY(), w = meterBounds.getWidth(), h = meterBounds.getHeight();
    g.setFont (juce::Font (12.0f, juce::Font::plain));
    if (meterText)
        g.drawText (meterText(), x - 24, y - 18, juce::jmax (w + 48, 0), 16, juce::Justification::centred, true);
    g.drawText (meterLabel, x - 24, y + h + 2, juce::jmax (w + 48, 0), 16, juce::Justification::centred, true);
}

void Editor::timerCallback()
{
    bool changed = false;
    // A panel without area is left out: it would not be painted, shownLatency would never catch
    // up, and every tick would count as a change.
    if (currentLatency().first != shownLatency && getWidth() >= 1 && getHeight() >= 1)
    {
        repaint (grid().header());
        changed = true;
    }

    // The meter is repainted only when its value, range or text would draw differently.
    const float value = meterValue ? meterValue() : meterShown;
    const float range = meterHalfRange();
    const auto text = meterText ? meterText() : juce::String();
    // NaN never equals itself, so two NaN values in a row are matched explicitly; otherwise they
    // would cause a repaint on each tick.
    const bool same = (value == meterShown || (std::isnan (value) && std::isnan (meterShown)))
                      && range == meterDrawnRange && text == meterDrawnText;
    meterShown = value;
    if (! same)
    {
        meterDrawnRange = range;
        meterDrawnText = text;
        const auto& m = meterBounds;
        repaint (m.getX() - 30, m.getY() - 22, juce::jmax (m.getWidth() + 60, 0), juce::jmax (m.getHeight() + 44, 0));
        changed = true;
    }

    // startTimer begins the countdown anew, so it is called only when the interval really changes.
    if (const int ms = pace.after (changed); getTimerInterval() != ms)
        startTimer (ms);
}
} // namespace vnk
