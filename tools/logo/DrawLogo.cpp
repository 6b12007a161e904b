// Draws Olvanto's logo plate, the artwork of the panel's logo column, and writes it as a PNG.
//   olvanto_logo <out.png>
// The plate is drawn at twice the size the panel shows it (332 x 820 for a 166 x 410 column), so it
// stays sharp on high-density screens. The wordmark is built from strokes, not from a font, so the
// mark is the same on every machine; only the small tagline uses a system typeface.
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <iostream>

namespace
{
using juce::Colour;
using juce::Path;
using juce::PathStrokeType;

const Colour cyan { 0xff19f0d8 };
const Colour violet { 0xffb45cff };
const Colour cream { 0xfff7ecd2 };
const Colour panel { 0xff181d2a };

constexpr int width = 332, height = 820;
constexpr float cx = width * 0.5f;

// One letter of the wordmark as an open stroke path in a box of the given height, left edge at x.
// Returns the letter's advance width.
float letter (Path& p, char c, float x, float top, float h)
{
    const float bottom = top + h;
    switch (c)
    {
        case 'O': p.addEllipse (x, top, h, h); return h;
        case 'L':
            p.startNewSubPath (x, top);
            p.lineTo (x, bottom);
            p.lineTo (x + 0.6f * h, bottom);
            return 0.6f * h;
        case 'V':
            p.startNewSubPath (x, top);
            p.lineTo (x + 0.42f * h, bottom);
            p.lineTo (x + 0.84f * h, top);
            return 0.84f * h;
        case 'A': // an open apex without a bar, mirroring the V before it
            p.startNewSubPath (x, bottom);
            p.lineTo (x + 0.42f * h, top);
            p.lineTo (x + 0.84f * h, bottom);
            return 0.84f * h;
        case 'N':
            p.startNewSubPath (x, bottom);
            p.lineTo (x, top);
            p.lineTo (x + 0.74f * h, bottom);
            p.lineTo (x + 0.74f * h, top);
            return 0.74f * h;
        case 'T':
            p.startNewSubPath (x, top);
            p.lineTo (x + 0.72f * h, top);
            p.startNewSubPath (x + 0.36f * h, top);
            p.lineTo (x + 0.36f * h, bottom);
            return 0.72f * h;
        default: return 0.5f * h;
    }
}

Path wordmark (const juce::String& text, float h, float gap, float centreX, float top, float& totalWidth)
{
    Path p;
    float x = 0;
    for (int i = 0; i < text.length(); ++i)
    {
        x += letter (p, (char) text[i], x, top, h);
        if (i + 1 < text.length())
            x += gap;
    }
    totalWidth = x;
    p.applyTransform (juce::AffineTransform::translation (centreX - x * 0.5f, 0));
    return p;
}

void strokeGlow (juce::Graphics& g, const Path& p, float w, Colour c)
{
    const PathStrokeType::JointStyle j = PathStrokeType::curved;
    const PathStrokeType::EndCapStyle e = PathStrokeType::rounded;
    g.setColour (c.withAlpha (0.10f));
    g.strokePath (p, PathStrokeType (w * 4.0f, j, e));
    g.setColour (c.withAlpha (0.22f));
    g.strokePath (p, PathStrokeType (w * 2.2f, j, e));
    g.setColour (c);
    g.strokePath (p, PathStrokeType (w, j, e));
}

// The plate: a dark glass panel with a thin lit edge.
void drawPlate (juce::Graphics& g)
{
    const juce::Rectangle<float> r (3.0f, 3.0f, width - 6.0f, height - 6.0f);
    g.setGradientFill (
        { panel.withAlpha (0.78f), 0, r.getY(), Colour (0xff0c0f17).withAlpha (0.62f), 0, r.getBottom(), false });
    g.fillRoundedRectangle (r, 30.0f);
    juce::ColourGradient edge (cyan.withAlpha (0.45f), 0, r.getY(), violet.withAlpha (0.30f), 0, r.getBottom(), false);
    edge.addColour (0.5, cream.withAlpha (0.07f));
    g.setGradientFill (edge);
    g.drawRoundedRectangle (r, 30.0f, 2.0f);
}

// The emblem: a ring around a sung line that wavers, settles and lands on its lane.
void drawEmblem (juce::Graphics& g, float cy, float radius)
{
    const float inner = radius - 10.0f;

    // halo behind the ring
    juce::ColourGradient halo (cyan.withAlpha (0.20f), cx, cy, cyan.withAlpha (0.0f), cx + radius * 1.55f, cy, true);
    halo.addColour (0.55, violet.withAlpha (0.10f));
    g.setGradientFill (halo);
    g.fillEllipse (cx - radius * 1.6f, cy - radius * 1.6f, radius * 3.2f, radius * 3.2f);

    // disc
    juce::ColourGradient disc (Colour (0xff232a3c), cx - inner * 0.4f, cy - inner * 0.6f, Colour (0xff07090d),
                               cx + inner * 0.5f, cy + inner, true);
    g.setGradientFill (disc);
    g.fillEllipse (cx - inner, cy - inner, inner * 2, inner * 2);

    // lanes, clipped to the disc
    {
        juce::Graphics::ScopedSaveState save (g);
        Path clip;
        clip.addEllipse (cx - inner, cy - inner, inner * 2, inner * 2);
        g.reduceClipRegion (clip);
        for (int k = -3; k <= 3; ++k)
        {
            const float y = cy + (float) k * 24.0f;
            g.setColour (k == 0 ? cyan.withAlpha (0.28f) : cream.withAlpha (0.07f));
            g.fillRect (cx - inner, y - (k == 0 ? 1.0f : 0.75f), inner * 2, k == 0 ? 2.0f : 1.5f);
        }

        // the sung line: a vibrato that shrinks and a drift that settles onto the centre lane
        const float x0 = cx - inner - 4.0f, xLand = cx + 8.0f, x1 = cx + inner + 4.0f;
        Path sung, tuned;
        for (int i = 0; i <= 200; ++i)
        {
            const float u = (float) i / 200.0f;
            const float x = x0 + u * (xLand - x0);
            const float settle = std::pow (1.0f - u, 1.6f);
            const float y = cy + 30.0f * settle
                            + 15.0f * settle * std::sin (u * 3.2f * juce::MathConstants<float>::twoPi);
            if (i == 0)
                sung.startNewSubPath (x, y);
            else
                sung.lineTo (x, y);
        }
        tuned.startNewSubPath (xLand, cy);
        tuned.lineTo (x1, cy);

        const PathStrokeType sungStroke (5.0f, PathStrokeType::curved, PathStrokeType::rounded);
        g.setGradientFill ({ violet.withAlpha (0.95f), x0, cy, cream, xLand, cy, false });
        g.setOpacity (0.12f);
        g.strokePath (sung, PathStrokeType (18.0f, PathStrokeType::curved, PathStrokeType::rounded));
        g.setOpacity (1.0f);
        g.strokePath (sung, sungStroke);
        strokeGlow (g, tuned, 6.0f, cyan);
    }

    // landing node
    const float nx = cx + 8.0f;
    g.setColour (cyan.withAlpha (0.25f));
    g.fillEllipse (nx - 14, cy - 14, 28, 28);
    g.setColour (cream);
    g.fillEllipse (nx - 7, cy - 7, 14, 14);

    // ring
    Path ring;
    ring.addEllipse (cx - radius + 5, cy - radius + 5, (radius - 5) * 2, (radius - 5) * 2);
    juce::ColourGradient rg (cyan, cx - radius, cy - radius, violet, cx + radius, cy + radius, false);
    g.setGradientFill (rg);
    g.strokePath (ring, PathStrokeType (9.0f));
    g.setColour (juce::Colours::white.withAlpha (0.25f));
    Path sheen;
    sheen.addCentredArc (cx, cy, radius - 5, radius - 5, 0, -1.2f, 0.5f, true);
    g.strokePath (sheen, PathStrokeType (2.0f, PathStrokeType::curved, PathStrokeType::rounded));
}

void drawSpacedText (juce::Graphics& g, const juce::String& text, juce::Font f, float kerning, float y, float h,
                     Colour c)
{
    f.setExtraKerningFactor (kerning);
    g.setFont (f);
    g.setColour (c);
    // the last letter's trailing spacing would push the text off centre
    const float trail = f.getHeight() * kerning * 0.5f;
    g.drawText (text, juce::Rectangle<float> (trail, y, (float) width, h), juce::Justification::centred, false);
}

// A small note map at the foot of the plate: lanes, a short phrase of notes and the sung line that
// glides between them.
void drawNoteMap (juce::Graphics& g, float top)
{
    constexpr int lanes = 8;
    constexpr float laneH = 26.0f, x0 = 46.0f, x1 = width - 46.0f;
    const auto laneY = [top] (int lane) { return top + ((float) lane + 0.5f) * laneH; };

    for (int i = 0; i <= lanes; ++i)
    {
        g.setColour (cream.withAlpha (i == 0 || i == lanes ? 0.05f : 0.08f));
        g.fillRect (x0, top + (float) i * laneH - 0.75f, x1 - x0, 1.5f);
    }

    struct Note
    {
        float from, to;
        int lane;
    };
    const Note notes[] = { { 52, 98, 5 }, { 106, 146, 3 }, { 154, 186, 4 }, { 194, 236, 1 }, { 244, 282, 2 } };

    for (const auto& n : notes)
    {
        const float y = laneY (n.lane);
        const float t = (n.from - x0) / (x1 - x0);
        const Colour c = cyan.interpolatedWith (violet, t);
        g.setColour (c.withAlpha (0.22f));
        g.fillRoundedRectangle (n.from - 3.0f, y - 9.0f, n.to - n.from + 6.0f, 18.0f, 9.0f);
        g.setGradientFill ({ c, n.from, y, c.interpolatedWith (violet, 0.25f), n.to, y, false });
        g.fillRoundedRectangle (n.from, y - 6.0f, n.to - n.from, 12.0f, 6.0f);
    }

    // The sung line: the notes' pitches, gliding between them, with a little vibrato on top.
    Path sung;
    float y = laneY (notes[0].lane) + 14.0f;
    for (float x = notes[0].from; x <= notes[4].to; x += 1.0f)
    {
        float target = laneY (notes[0].lane);
        for (const auto& n : notes)
            if (x >= n.from - 4.0f)
                target = laneY (n.lane);
        y += (target - y) * 0.16f;
        const float wobble = 2.2f * std::sin (x * 0.33f);
        if (x == notes[0].from)
            sung.startNewSubPath (x, y + wobble);
        else
            sung.lineTo (x, y + wobble);
    }
    g.setColour (cream.withAlpha (0.75f));
    g.strokePath (sung, PathStrokeType (2.2f, PathStrokeType::curved, PathStrokeType::rounded));
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: olvanto_logo <out.png>\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI gui;

    juce::Image image (juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g (image);
        drawPlate (g);
        drawEmblem (g, 206.0f, 118.0f);

        float markWidth = 0;
        const Path mark = wordmark ("OLVANTO", 38.0f, 11.0f, cx, 378.0f, markWidth);
        g.setColour (cyan.withAlpha (0.06f));
        g.strokePath (mark, PathStrokeType (16.0f, PathStrokeType::curved, PathStrokeType::rounded));
        g.setColour (cream);
        g.strokePath (mark, PathStrokeType (6.0f, PathStrokeType::mitered, PathStrokeType::butt));

        juce::Font tag (juce::Font::getDefaultSansSerifFontName(), 19.0f, juce::Font::bold);
        drawSpacedText (g, "PITCH  CORRECTION", tag, 0.22f, 440.0f, 26.0f, cyan.withAlpha (0.9f));

        g.setColour (cream.withAlpha (0.12f));
        g.fillRect (cx - 60.0f, 504.0f, 120.0f, 1.5f);

        drawNoteMap (g, 560.0f);
    }

    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    out.deleteFile();
    juce::FileOutputStream stream (out);
    juce::PNGImageFormat png;
    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        std::cerr << "could not write " << out.getFullPathName() << "\n";
        return 1;
    }
    std::cout << "wrote " << out.getFullPathName() << "\n";
    return 0;
}
