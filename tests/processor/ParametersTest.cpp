// The parameters the host sees, the bus layouts and the processor's fixed answers.
#include "processor/TuneProcessor.h"
#include "support/HostFixture.h"

#include <gtest/gtest.h>

namespace
{
struct ParamCase
{
    juce::String id, name, defaultText, label;
    int numSteps; // choices: their item count; floats: continuous for the host, snapped to `step`
    float lo, hi, step;
};

// The host-facing contract, kept as data beside the tests so that no code names an id but the one header.
std::vector<ParamCase> hostParameters()
{
    std::vector<ParamCase> rows;
    juce::StringArray lines;
    juce::File (OLVANTO_TEST_DATA).getChildFile ("host-parameters.tsv").readLines (lines);
    for (const auto& line : lines)
    {
        if (line.isEmpty() || line.startsWith ("#"))
            continue;
        const auto f = juce::StringArray::fromTokens (line, "\t", "");
        if (f.size() != 8)
            throw std::runtime_error ("host-parameters.tsv: a line without eight fields");
        rows.push_back ({ f[0], f[1], f[2], f[3], f[4].getIntValue(), f[5].getFloatValue(), f[6].getFloatValue(),
                          f[7].getFloatValue() });
    }
    return rows;
}

// The parameter turns text into the host's 0 to 1 value, and convertFrom0to1 brings that back to
// plain units, limited to the range and snapped to the step.
float plainFromText (juce::RangedAudioParameter& p, const juce::String& text)
{
    return p.convertFrom0to1 (p.getValueForText (text));
}
} // namespace

TEST (Parameters, AreInHostOrderWithTheirDefaults)
{
    TuneProcessor proc;
    const auto& params = proc.getParameters();
    const auto table = hostParameters();
    ASSERT_EQ (params.size(), (int) table.size());
    for (int i = 0; i < params.size(); ++i)
    {
        const auto& c = table[(size_t) i];
        SCOPED_TRACE (c.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), c.id);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (p->getName (100), c.name);
        EXPECT_EQ (p->getCurrentValueAsText(), c.defaultText);
        EXPECT_EQ (p->getLabel(), c.label);
        const auto& range = p->getNormalisableRange();
        EXPECT_EQ (range.start, c.lo);
        EXPECT_EQ (range.end, c.hi);
        EXPECT_EQ (range.interval, c.step);
        EXPECT_EQ (range.skew, 1.0f);
        if (c.numSteps > 0)
        {
            EXPECT_EQ (p->getNumSteps(), c.numSteps);
        }
        // Mode changes the latency, which hosts cannot follow sample by sample: it is not automated.
        EXPECT_EQ (p->isAutomatable(), p->getParameterID() != vnk::params::mode.id);
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_FALSE (p->isOrientationInverted());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }
    // Hosts take the plug-in's own Bypass as theirs, so the VST3 wrapper adds no second one.
    EXPECT_EQ (proc.getBypassParameter(), vnk::params::bypass.in (proc.parameterTree()));
}

TEST (Parameters, TextsTurnBackIntoValues)
{
    TuneProcessor proc;
    auto& max = *vnk::params::maxShift.in (proc.parameterTree());
    auto& amount = *vnk::params::amount.in (proc.parameterTree());
    auto& scale = *vnk::params::scale.in (proc.parameterTree());
    auto& key = *vnk::params::key.in (proc.parameterTree());
    auto& reference = *vnk::params::reference.in (proc.parameterTree());

    struct Case
    {
        juce::RangedAudioParameter& p;
        const char* text;
        float plain;
    };
    const Case cases[] = {
        { max, "10", 20.0f }, // limited to the range
        { max, "250", 200.0f },
        { max, "150.6", 151.0f },  // snapped to the step
        { max, "  87 ct", 87.0f }, // the leading number counts
        { amount, "-5", 0.0f },
        { amount, "abc", 0.0f },
        { scale, "Minor", 1.0f },
        { scale, "minor", 0.0f }, // exact, case-sensitive match; anything else is the first item
        { scale, "Chromatic", 2.0f },
        { scale, "Custom", 3.0f },
        { reference, "432", 432.0f },
        { reference, "442.04 Hz", 442.0f },
        { reference, "500", 466.0f },
        { key, "F#", 6.0f },
        { key, "H", 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_FLOAT_EQ (plainFromText (c.p, c.text), c.plain);
    }

    max.setValueNotifyingHost (max.convertTo0to1 (151.0f));
    EXPECT_EQ (max.getCurrentValueAsText(), "151");
    key.setValueNotifyingHost (key.convertTo0to1 (9.0f));
    EXPECT_EQ (key.getCurrentValueAsText(), "A");
}

TEST (Processor, FixedAnswersToTheHost)
{
    TuneProcessor proc;
    EXPECT_EQ (proc.getName(), "Olvanto");
    EXPECT_TRUE (proc.acceptsMidi()); // held keys set the targets
    EXPECT_FALSE (proc.producesMidi());
    EXPECT_FALSE (proc.isMidiEffect());
    EXPECT_FALSE (proc.hasEditor()); // headless: this program has no GUI layer to build an editor
    EXPECT_EQ (proc.getNumPrograms(), 1);
    EXPECT_EQ (proc.getCurrentProgram(), 0);
    EXPECT_EQ (proc.getProgramName (0), "");
    EXPECT_DOUBLE_EQ (proc.getTailLengthSeconds(), 0.6);
    // The default layout is stereo, before any host has asked for another.
    EXPECT_EQ (proc.getTotalNumInputChannels(), 2);
    EXPECT_EQ (proc.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (proc.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (proc.getBus (false, 0)->getName(), "Output");
}

TEST (Processor, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool ok;
    };
    // Only mono to mono and stereo to stereo are accepted. Matching input and output is not
    // enough, as the 5.1 row shows.
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },     { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false }, { Set::create5point1(), Set::create5point1(), false },
    };
    TuneProcessor proc;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (c.in);
        l.outputBuses.add (c.out);
        EXPECT_EQ (proc.checkBusesLayoutSupported (l), c.ok)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (Processor, LatencyFollowsEachPrepare)
{
    TuneProcessor proc;
    // Latency is in samples and comes to about 0.7 seconds at each rate: 33712 / 48000 is 0.702.
    // The first rate returns at the end to show that the value is set anew by each prepare and
    // nothing adds up.
    for (auto [rate, latency] :
         { std::pair { 44100.0, 31122 }, { 48000.0, 33712 }, { 96000.0, 67424 }, { 44100.0, 31122 } })
    {
        // The processor gets its rate and block size first, then prepares with the same values.
        proc.setRateAndBufferSizeDetails (rate, 512);
        proc.prepareToPlay (rate, 512);
        EXPECT_EQ (proc.getLatencySamples(), latency) << rate;
    }
}

TEST (Processor, NoteValidFollowsKeyAndScale)
{
    TuneProcessor proc;
    auto set = [&] (const char* id, float plain) {
        auto* p = proc.parameterTree().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    };
    // C major: white keys only
    for (int n = 0; n < 12; ++n)
        EXPECT_EQ (proc.noteValid (60 + n), (bool) ((0xAB5 >> n) & 1)) << n;
    // A minor has the same notes; E minor has F#
    set (vnk::params::key.id, 9.0f);
    set (vnk::params::scale.id, 1.0f);
    EXPECT_TRUE (proc.noteValid (69));
    EXPECT_FALSE (proc.noteValid (70));
    set (vnk::params::key.id, 4.0f);
    EXPECT_TRUE (proc.noteValid (66));
    EXPECT_FALSE (proc.noteValid (65));
    set (vnk::params::scale.id, 2.0f);
    for (int n = 0; n < 12; ++n)
        EXPECT_TRUE (proc.noteValid (n));
}

// What the audio path hands the engine before every block: the notes of the key's scale, and the
// automatic decisions' preference for its tonic (12), third and fifth (6).
TEST (Processor, KeyAndScaleBecomeTheEngineSettings)
{
    struct Case
    {
        const char* name;
        int key, scale;
        int members;             // bit j: pitch class j is in the scale
        int tonic, third, fifth; // -1: no preference
    };
    const Case cases[] = {
        { "C major", 0, 0, 0xAB5, 0, 4, 7 },
        { "A minor", 9, 1, 0xAB5, 9, 0, 4 },
        { "D major", 2, 0, 0xAD6, 2, 6, 9 },
        { "F# minor", 6, 1, 0xB56, 6, 9, 1 },
        { "B major", 11, 0, 0xD5A, 11, 3, 6 },
        { "chromatic from E", 4, 2, 0xFFF, -1, -1, -1 },
        { "custom, its notes as they start (C major), no preference", 4, 3, 0xAB5, -1, -1, -1 },
    };
    olvanto::test::Host host (48000.0, 512);
    auto& proc = host.processor();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (auto [id, plain] : { std::pair { vnk::params::key.id, c.key }, { vnk::params::scale.id, c.scale } })
        {
            auto* p = proc.parameterTree().getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 ((float) plain));
        }
        host.runMono (std::vector<float> (512), 512);

        int members = 0;
        for (int j = 0; j < 12; ++j)
        {
            members |= proc.engine().currentSettings().targets.allowed[(size_t) j] ? 1 << j : 0;
            EXPECT_EQ (proc.noteValid (j), proc.engine().currentSettings().targets.allowed[(size_t) j]) << j;
            const float expected = j == c.tonic ? 12.0f : j == c.third || j == c.fifth ? 6.0f : 0.0f;
            EXPECT_EQ (proc.engine().currentSettings().targets.weights[(size_t) j], expected) << j;
        }
        EXPECT_EQ (members, c.members);
    }
}
