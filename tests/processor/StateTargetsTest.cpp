// The saved state and the targets: a state saved before the reference pitch, Custom and scale files
// existed restores exactly as it was, with those at their defaults; a state with them restores them.
#include "processor/TuneProcessor.h"

#include <gtest/gtest.h>

namespace
{
juce::MemoryBlock save (TuneProcessor& p)
{
    juce::MemoryBlock mb;
    p.getStateInformation (mb);
    return mb;
}

void set (TuneProcessor& p, const juce::String& id, float plain)
{
    auto* param = p.parameterTree().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

float plain (TuneProcessor& p, const juce::String& id)
{
    return p.parameterTree().getRawParameterValue (id)->load();
}

const char* const justMajor = "Just major\n7\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n";
const char* const whiteKeys = "12\n0\n127\n60\n69\n440.0\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n";

// A processor whose every new setting is away from its default, as a session's would be.
void moveEverything (TuneProcessor& p)
{
    set (p, vnk::params::reference.id, 432.0f);
    set (p, vnk::params::scale.id, 3.0f);
    set (p, vnk::params::speed.id, 0.0f);
    set (p, vnk::params::transpose.id, -7.0f);
    set (p, vnk::params::formant.id, 2.5f);
    set (p, vnk::params::mix.id, 40.0f);
    for (int j = 0; j < 12; ++j)
        set (p, vnk::params::notes[(size_t) j].id, j % 3 == 0 ? 1.0f : 0.0f);
    ASSERT_EQ (p.loadScaleFile (justMajor, whiteKeys, "just.scl"), "");
}
} // namespace

TEST (StateTargets, AStateSavedBeforeTheTargetsRestoresAsItWas)
{
    // Saved by the renderer before this change: A minor, two passes of the demo phrase.
    juce::MemoryBlock old;
    ASSERT_TRUE (juce::File (OLVANTO_TEST_DATA "/state-before-targets.bin").loadFileAsData (old));
    const auto oldXml = juce::AudioProcessor::getXmlFromBinary (old.getData(), (int) old.getSize());
    ASSERT_NE (oldXml, nullptr);
    ASSERT_EQ (oldXml->getNumChildElements(), 7);

    TuneProcessor fresh, used;
    moveEverything (used);
    for (auto* p : { &fresh, &used })
    {
        p->setStateInformation (old.getData(), (int) old.getSize());

        // Every value it held comes back; what it did not know takes its default.
        for (auto* child : oldXml->getChildIterator())
            EXPECT_FLOAT_EQ (plain (*p, child->getStringAttribute ("id")), (float) child->getDoubleAttribute ("value"))
                << child->getStringAttribute ("id");
        EXPECT_EQ (plain (*p, vnk::params::scale.id), 1.0f);
        EXPECT_EQ (plain (*p, vnk::params::reference.id), 440.0f);
        for (const auto* later :
             { &vnk::params::speed, &vnk::params::transpose, &vnk::params::formant, &vnk::params::mix })
            EXPECT_EQ (plain (*p, later->id), later->def) << later->id;
        for (int j = 0; j < 12; ++j)
            EXPECT_EQ (plain (*p, vnk::params::notes[(size_t) j].id) > 0.5f, (0xAB5 >> j & 1) != 0) << j;
        EXPECT_FALSE (p->targets().hasScaleFile());
        EXPECT_EQ (p->targets().referenceCents(), 0.0f);

        // Saved again, the map and curves are the bytes they were, beside the new parameters.
        const auto again = save (*p);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("map"), oldXml->getStringAttribute ("map"));
        EXPECT_EQ (xml->getStringAttribute ("curves"), oldXml->getStringAttribute ("curves"));
        EXPECT_FALSE (xml->hasAttribute ("scl"));
        EXPECT_EQ (xml->getNumChildElements(), p->getParameters().size());
    }
    EXPECT_EQ (fresh.noteMap().notes().size(), 19u);
}

TEST (StateTargets, ReferenceCustomAndTheScaleFileAreSavedAndRestored)
{
    TuneProcessor a;
    moveEverything (a);
    const auto lanes = a.targets().targetsBetween (5000.0f, 8000.0f);
    ASSERT_FALSE (lanes.empty());
    const auto state = save (a);

    TuneProcessor b;
    b.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (plain (b, vnk::params::reference.id), 432.0f, 0.01f);
    EXPECT_EQ (plain (b, vnk::params::scale.id), 3.0f);
    for (int j = 0; j < 12; ++j)
        EXPECT_EQ (plain (b, vnk::params::notes[(size_t) j].id) > 0.5f, j % 3 == 0) << j;
    EXPECT_TRUE (b.targets().hasScaleFile());
    EXPECT_EQ (b.targets().scaleFileName(), "just.scl");
    EXPECT_EQ (b.targets().targetsBetween (5000.0f, 8000.0f), lanes);
    EXPECT_EQ (save (b), state);

    // A state whose scale file is damaged restores everything else, without a file.
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    xml->setAttribute ("scl", "broken\n3\n100.0\n");
    juce::MemoryBlock damaged;
    juce::AudioProcessor::copyXmlToBinary (*xml, damaged);
    b.setStateInformation (damaged.getData(), (int) damaged.getSize());
    EXPECT_FALSE (b.targets().hasScaleFile());
    EXPECT_NEAR (plain (b, vnk::params::reference.id), 432.0f, 0.01f);

    // Clearing the file leaves it out of the next save.
    a.clearScaleFile();
    const auto cleared = save (a);
    const auto clearedXml = juce::AudioProcessor::getXmlFromBinary (cleared.getData(), (int) cleared.getSize());
    EXPECT_FALSE (clearedXml->hasAttribute ("scl"));
    EXPECT_FALSE (clearedXml->hasAttribute ("kbm"));
}
