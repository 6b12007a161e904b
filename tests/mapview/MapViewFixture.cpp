/*
 * Puts a processor or its view into a known state for the map tests. Notes are built by hand,
 * parameters are set in their plain units, and audio reaches the processor through the host,
 * either as a sung phrase or as one short block that leaves the play position where a test wants
 * it.
 */
#include "MapViewFixture.h"
#include "support/Notes.h"

#include <gtest/gtest.h>

#include <cmath>

namespace olvanto::test
{
vnk::TuneNote mapNote (int64_t start, int64_t end, float sung)
{
    auto n = makeNote (start, end, sung);
    // Rounds to the nearest 100 cents: 5990 gives 59.9, then 60, then 6000.
    n.autoTarget = 100.0f * std::round (sung / 100.0f);
    return n;
}

void setParameter (TuneProcessor& proc, const char* id, float plain)
{
    auto* p = proc.parameterTree().getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (plain));
}

olvanto::phrase::Phrase playPhrase (Host& host, double seconds, double tail)
{
    setParameter (host.processor(), vnk::params::key.id, 9.0f);
    setParameter (host.processor(), vnk::params::scale.id, 1.0f);
    auto phrase = olvanto::phrase::synthesise (host.rate());
    auto samples = phrase.samples;
    if (seconds > 0.0)
        samples.resize (std::min (samples.size(), (size_t) (seconds * host.rate())));
    else
        samples.resize (samples.size() + (size_t) (tail * host.rate()), 0.0f);
    host.runMono (samples, 512, true);
    return phrase;
}

void playAt (Host& host, int64_t sample)
{
    if (sample < 0)
    {
        host.idle (64, 64);
    }
    else
    {
        // The engine's position lies one latency behind the playhead, so the playhead goes that
        // much further on.
        host.playHead().timeInSamples = sample + host.latency();
        host.runMono (std::vector<float> (64), 64, true);
    }
    ASSERT_EQ (host.processor().noteMap().enginePosition(), sample);
}

juce::Image paintWhole (juce::Component& c, float scale)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, scale);
}

} // namespace olvanto::test
