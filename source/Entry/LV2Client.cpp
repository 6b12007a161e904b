// Olvanto's LV2 wrapper: JUCE 7.0.5's juce_audio_plugin_client/LV2/juce_LV2_Client.cpp, compiled into the
// plug-in in place of Debian's copy (cmake/Lv2Wrapper.cmake), with line endings made LF (compare with
// `diff --strip-trailing-cr`). The changes are marked "Olvanto:":
//  - Parameters are input control ports. JUCE offered them as patch:Parameter properties, whose values
//    Ardour 7 and jalv's console show as 0 and never learn from the plug-in. The host owns each port:
//    a value it changes is passed to the parameter before the block is processed, and a change made in
//    the editor reaches the host through the UI's write function (and touch, for automation).
//  - Scale points carry plain values on the scale of lv2:minimum and lv2:maximum (JUCE wrote 0 to 1).
//  - activate() after deactivate() starts the processor afresh, as LV2 requires and as VST3's setActive
//    does; JUCE's activate() and deactivate() did nothing, so a host that deactivates between passes
//    (Ardour around a bounce) continued from the old engine state.
//  - The host's transport position is kept between cycles and moved on by the frames played: hosts send
//    time:Position only when the transport changes, and JUCE's wrapper forgot it after one cycle, so the
//    processor saw a stopped transport in nearly every block.
//  - A processor with one program offers no LV2 preset (VST3 offers none either); JUCE listed one whose
//    name was empty.
//  - MIDI comes in through an atom port of its own ("midi_in", after the parameters' ports (the first 20;
//    parameters added since come after it, so every port keeps its index), marked as a
//    side chain), and the control port "in" carries only time:Position and patch messages. Ardour takes a
//    control port that lists MIDI for a MIDI input: on an audio track it sent no time:Position there, so
//    the plug-in never saw the transport.
//  - The host's enabled port bypasses through processBlockBypassed whatever the processor's own bypass
//    parameter is; JUCE wrote the port's value into that parameter in every cycle, overriding the
//    parameter's own control port.
// The file keeps JUCE's own layout so it still compares line by line with JUCE's, hence:
// clang-format off

/*
  ==============================================================================

   This file is part of the JUCE library.
   Copyright (c) 2022 - Raw Material Software Limited

   JUCE is an open source library subject to commercial or open-source
   licensing.

   By using JUCE, you agree to the terms of both the JUCE 7 End-User License
   Agreement and JUCE Privacy Policy.

   End User License Agreement: www.juce.com/juce-7-licence
   Privacy Policy: www.juce.com/juce-privacy-policy

   Or: You may also use this code under the terms of the GPL v3 (see
   www.gnu.org/licenses).

   JUCE IS PROVIDED "AS IS" WITHOUT ANY WARRANTY, AND ALL WARRANTIES, WHETHER
   EXPRESSED OR IMPLIED, INCLUDING MERCHANTABILITY AND FITNESS FOR PURPOSE, ARE
   DISCLAIMED.

  ==============================================================================
*/

#if JucePlugin_Build_LV2 && (! (JUCE_ANDROID || JUCE_IOS))

#ifndef _SCL_SECURE_NO_WARNINGS
 #define _SCL_SECURE_NO_WARNINGS
#endif

#ifndef _CRT_SECURE_NO_WARNINGS
 #define _CRT_SECURE_NO_WARNINGS
#endif

// These three switches select optional parts of the JUCE headers (native, Objective-C and X11
// declarations), so they must be defined before the first JUCE include below; defined after it
// they would have no effect.
#define JUCE_CORE_INCLUDE_NATIVE_HEADERS 1
#define JUCE_CORE_INCLUDE_OBJC_HELPERS 1
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_plugin_client/utility/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

#include <juce_audio_processors/utilities/juce_FlagCache.h>
#include <juce_audio_processors/format_types/juce_LegacyAudioParameter.cpp>

#include "JuceLV2Defines.h"
#include <juce_audio_processors/format_types/juce_LV2Common.h>

#include <fstream>

// The key under which extension_data() hands out the RecallFeature object. A tool that loads the
// built library asks for this URI and calls the function it finds there to have the .ttl files
// written.
#define JUCE_TURTLE_RECALL_URI "https://lv2-extensions.juce.com/turtle_recall"

#ifndef JucePlugin_LV2URI
 #error "You need to define the JucePlugin_LV2URI value! If you're using the Projucer/CMake, the definition will be written into JuceLV2Defines.h automatically."
#endif

namespace juce
{
namespace lv2_client
{

// The derived URIs below are the plug-in's own URI with a suffix, such as <plug-in URI>:UI. They
// appear in the generated .ttl files and are mapped to numbers at run time. StateString is also
// the key under which sessions hold the state, so changing the separator or a suffix cuts off
// sessions already saved.
constexpr auto uriSeparator = ":";
const auto JucePluginLV2UriUi      = String (JucePlugin_LV2URI) + uriSeparator + "UI";
const auto JucePluginLV2UriState   = String (JucePlugin_LV2URI) + uriSeparator + "StateString";
const auto JucePluginLV2UriProgram = String (JucePlugin_LV2URI) + uriSeparator + "Program";

// Walks the host's feature array, which LV2 ends with a null pointer rather than giving a count.
// URIs are compared as text because the same URI may sit at different addresses in host and
// plug-in. Returns nullptr when the host does not offer the feature.
static const LV2_Feature* findMatchingFeature (const LV2_Feature* const* features, const char* uri)
{
    for (auto feature = features; *feature != nullptr; ++feature)
        if (std::strcmp ((*feature)->URI, uri) == 0)
            return *feature;

    return nullptr;
}

static bool hasFeature (const LV2_Feature* const* features, const char* uri)
{
    return findMatchingFeature (features, uri) != nullptr;
}

// Gives the feature's data pointer cast to the type the caller names; the cast is unchecked, so
// Data must be the type LV2 defines for that URI. A missing feature and one whose data is null
// both give an empty result, so this suits features that carry data, while hasFeature() suits
// those that are mere flags.
template <typename Data>
Data findMatchingFeatureData (const LV2_Feature* const* features, const char* uri)
{
    if (const auto* feature = findMatchingFeature (features, uri))
        return static_cast<Data> (feature->data);

    return {};
}

// The option array has no count either: it ends at the entry whose value is null. Keys are URIDs
// the host mapped, so urid must come from the same host's map function.
static const LV2_Options_Option* findMatchingOption (const LV2_Options_Option* options, LV2_URID urid)
{
    for (auto option = options; option->value != nullptr; ++option)
        if (option->key == urid)
            return option;

    return nullptr;
}

// Olvanto: the parameters as control ports (this class replaces JUCE's patch:Set based storage). The
// port of parameter i follows the fixed ports (PortIndices::getPortIndexForParameter).
class ParameterStorage
{
public:
    // NaN compares unequal to every number, itself included, so each last value starts as "nothing
    // seen yet" and the first cycle passes each connected finite port to its parameter. The vector
    // is sized from legacyParameters, which therefore has to be declared, and so built, before it.
    explicit ParameterStorage (AudioProcessor& proc)
        : legacyParameters (proc, false),
          lastPortValues ((size_t) legacyParameters.getNumParameters(), std::numeric_limits<float>::quiet_NaN())
    {
    }

    /*  The port's lv2:symbol: the parameter ID with every character that a symbol cannot hold replaced
        by '_'. Symbols must also differ from each other and from the fixed ports' symbols.
    */
    static String getSymbol (const AudioProcessorParameter& param)
    {
        // These are the characters LV2 permits in a symbol. For instance an ID "mix-L" becomes
        // "mix_L". Since "mix.L" would give the same text, IDs have to stay distinct after the
        // replacement, not just before it.
        const String allowed ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789");
        const auto id = LegacyAudioParameter::getParamID (&param, false);
        String symbol;

        for (const auto character : id)
            symbol << String::charToString (allowed.containsChar (character) ? character : (juce_wchar) '_');

        // A symbol may not start with a digit or be empty: "2nd" becomes "_2nd" and an empty ID
        // becomes "_". The emptiness test comes first, so the first character is looked at only
        // when there is one.
        if (symbol.isEmpty() || CharacterFunctions::isDigit (symbol[0]))
            symbol = "_" + symbol;

        return symbol;
    }

    // Converts JUCE's 0 to 1 value to the scale of the control port: for a linear range of 0 to
    // 200, 0.25 gives 50. A parameter without a range keeps its 0 to 1 value, which matches the
    // minimum and maximum that writeDspTtl() declares for it. readPorts() does the reverse
    // conversion.
    static float toPlain (const AudioProcessorParameter& param, float normalised)
    {
        if (auto* ranged = dynamic_cast<const RangedAudioParameter*> (&param))
            return ranged->convertFrom0to1 (normalised);

        return normalised;
    }

    int size() const noexcept { return (int) lastPortValues.size(); }

    // [audio thread] Passes every port value that changed since the last cycle to its parameter. Ports
    // the host left alone change nothing, and after a state restore the ports' values are only taken
    // note of: the restored state stands until the host changes a port. Hosts restore their port values
    // with the state, so both agree; a session saved before the parameters were ports has no values for
    // them, and it keeps the parameter values of its state rather than the ports' defaults.
    template <typename PortForIndex>
    void readPorts (PortForIndex&& portForIndex) noexcept
    {
        // The flag is taken and cleared in one atomic step, so one restore affects exactly one
        // cycle, and a restore arriving during the loop is kept for the next. Without it the first
        // cycle after loading a session would find NaN in lastPortValues and overwrite the
        // restored parameters with the port values.
        const auto afterRestore = restored.exchange (false);

        for (size_t i = 0; i < lastPortValues.size(); ++i)
        {
            const float* port = portForIndex ((int) i);

            if (afterRestore)
            {
                // An unconnected port has no value to note, so the earlier one stays. For the
                // others the current value becomes the reference, and only a later difference from
                // it counts as a change by the host.
                lastPortValues[i] = port != nullptr ? *port : lastPortValues[i];
                continue;
            }

            // Three cases leave the parameter alone: the port is not connected, its value is NaN
            // or infinite, or it equals the last one seen. The last test is what lets an edit in
            // the editor stand while the host's port still holds the old value.
            if (port == nullptr || ! std::isfinite (*port) || *port == lastPortValues[i])
                continue;

            // Noted before the parameter is looked up, so a value is handed on once, even if the
            // parameter ends up with a slightly different one, for example by snapping to a step.
            lastPortValues[i] = *port;

            if (auto* param = legacyParameters.getParamForIndex ((int) i))
            {
                // Parameters are set on a 0 to 1 scale, ports carry plain values: with a linear
                // range of 0 to 200, a port at 50 gives 0.25. A parameter without a range has a
                // port that is already 0 to 1, and is only clamped in case the host goes outside.
                const auto normalised = [&]
                {
                    if (auto* ranged = dynamic_cast<RangedAudioParameter*> (param))
                        return ranged->convertTo0to1 (*port);

                    return jlimit (0.0f, 1.0f, *port);
                }();

                // An edit made in the editor comes back here as a port change, because the UI
                // writes it to the host. When the conversion gives the value the parameter already
                // has, nothing is set and the listeners are not called a second time.
                if (normalised != param->getValue())
                    param->setValueNotifyingHost (normalised);
            }
        }
    }

    // [the host's state thread] a state has been restored into the processor
    void stateRestored() noexcept { restored = true; }

private:
    // Gives the parameters by index. The index i used here, the parameter index written to dsp.ttl
    // and the one the UI turns into a port number have to mean the same parameter.
    const LegacyAudioParametersWrapper legacyParameters;
    std::vector<float> lastPortValues;
    // Atomic because the host's state thread sets it while the audio thread takes it in
    // readPorts().
    std::atomic<bool> restored { false };

    JUCE_LEAK_DETECTOR (ParameterStorage)
};

// The order is part of the port numbering: each kind's integer value is its offset after the audio
// ports. enabledInput has to stay last because the parameter ports start right behind it; a new
// kind put before it moves the index of every parameter port.
enum class PortKind { seqInput, seqOutput, latencyOutput, freeWheelingInput, enabledInput };

struct PortIndices
{
    PortIndices (int numInputsIn, int numOutputsIn)
        : numInputs (numInputsIn), numOutputs (numOutputsIn) {}

    int getPortIndexForAudioInput (int audioIndex) const noexcept
    {
        return audioIndex;
    }

    int getPortIndexForAudioOutput (int audioIndex) const noexcept
    {
        return audioIndex + numInputs;
    }

    // getMaxAudioPortIndex() is really the count of audio ports, so it is the first index after
    // them. For stereo in and out it is 4: seqInput gets 4, latencyOutput 6 and enabledInput 8.
    int getPortIndexFor (PortKind p) const noexcept { return getMaxAudioPortIndex() + (int) p; }

    // Olvanto: the control port of parameter i, after the fixed ports; parameters added after the MIDI
    // input come after its port, so that every port keeps its index.
    static constexpr int parametersBeforeMidi = 20;

    int getPortIndexForParameter (int parameterIndex) const noexcept
    {
        return getPortIndexFor (PortKind::enabledInput) + 1 + parameterIndex
               + (parameterIndex >= parametersBeforeMidi ? 1 : 0);
    }

    // Olvanto: the parameter whose control port has this index, or -1.
    int getParameterForPortIndex (int port, int numParameters) const noexcept
    {
        const int i = port - getPortIndexFor (PortKind::enabledInput) - 1;
        const int p = i > parametersBeforeMidi ? i - 1 : (i == parametersBeforeMidi ? -1 : i);
        return isPositiveAndBelow (p, numParameters) && getPortIndexForParameter (p) == port ? p : -1;
    }

    // Olvanto: the MIDI input, after the parameters' control ports that came before it.
    int getPortIndexForMidiInput (int numParameters) const noexcept
    {
        return getPortIndexFor (PortKind::enabledInput) + 1 + jmin (numParameters, parametersBeforeMidi);
    }

    // Audio ports are numbered from 0 to numInputs + numOutputs
    int getMaxAudioPortIndex() const noexcept { return numInputs + numOutputs; }

    int numInputs, numOutputs;
};

//==============================================================================
class PlayHead : public AudioPlayHead
{
public:
    // The sample rate is fixed for the life of the object, as it is for an LV2 instance, and is
    // used to turn frame positions into seconds.
    PlayHead (LV2_URID_Map mapFeatureIn, double sampleRateIn)
        : parser (mapFeatureIn), sampleRate (sampleRateIn)
    {
    }

    // Empties the position, so getPosition() reports none until the next time:Position arrives.
    // The speed may stay as it was, since advance() checks the position first.
    void invalidate() { info = nullopt; }

    // Olvanto: hosts send time:Position only when the transport changes (start, stop, locate), so after
    // each cycle the last position moves on by the frames played.
    void advance (uint32_t frames)
    {
        // With no position there is nothing to move, and at speed 0 the transport stands still, so
        // the stored position remains right as it is.
        if (! info.hasValue() || speed == 0.0f)
            return;

        // Scaled by the speed, so half speed moves half the frames and a negative speed moves
        // back. At speed 1, sample 48000 and a block of 512 frames, the next cycle starts at
        // 48512, which at 48 kHz is 1.0107 seconds. Seconds are computed from the new sample count
        // rather than added up, so rounding errors do not gather.
        if (const auto samples = info->getTimeInSamples())
        {
            const auto moved = *samples + (int64_t) std::llround ((double) frames * speed);
            info->setTimeInSamples (moved);
            info->setTimeInSeconds ((double) moved / sampleRate);
        }

        // Frames become seconds, then beats: 512 frames at 48 kHz and 120 bpm are 512 / 48000 *
        // 120 / 60 = 0.0213 beats. Without a tempo the beat position cannot be moved and stays.
        // The bar count and time signature are not touched and hold what the host last sent.
        if (const auto ppq = info->getPpqPosition())
            if (const auto bpm = info->getBpm())
                info->setPpqPosition (*ppq + (double) frames * speed / sampleRate * *bpm / 60.0);
    }

    // Called for each event of the input sequence, whatever its type; those that are not a
    // time:Position object return early and leave the stored position alone. Blank is the older
    // atom type for an object, accepted beside Object.
    void readNewInfo (const LV2_Atom_Event* event)
    {
        if (event->body.type != mLV2_ATOM__Object && event->body.type != mLV2_ATOM__Blank)
            return;

        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

        if (object->body.otype != mLV2_TIME__Position)
            return;

        // The query fills in a pointer for each property the object holds and leaves the others
        // null, so the pointers have to start as null. Hosts may leave properties out.
        const LV2_Atom* atomFrame          = nullptr;
        const LV2_Atom* atomSpeed          = nullptr;
        const LV2_Atom* atomBar            = nullptr;
        const LV2_Atom* atomBeat           = nullptr;
        const LV2_Atom* atomBeatUnit       = nullptr;
        const LV2_Atom* atomBeatsPerBar    = nullptr;
        const LV2_Atom* atomBeatsPerMinute = nullptr;

        LV2_Atom_Object_Query query[] { { mLV2_TIME__frame,             &atomFrame },
                                        { mLV2_TIME__speed,             &atomSpeed },
                                        { mLV2_TIME__bar,               &atomBar },
                                        { mLV2_TIME__beat,              &atomBeat },
                                        { mLV2_TIME__beatUnit,          &atomBeatUnit },
                                        { mLV2_TIME__beatsPerBar,       &atomBeatsPerBar },
                                        { mLV2_TIME__beatsPerMinute,    &atomBeatsPerMinute },
                                        LV2_ATOM_OBJECT_QUERY_END };

        lv2_atom_object_query (object, query);

        // Starts from an empty position instead of updating the old one: a property missing from
        // this event becomes unknown and does not keep a value from an earlier event. A message
        // without a tempo, for example, leaves the bpm unset, and advance() then leaves the beat
        // position alone.
        info.emplace();

        // Carla always seems to give us an integral 'beat' even though I'd expect
        // it to be a floating-point value

        const auto numerator   = parser.parseNumericAtom<float>   (atomBeatsPerBar);
        const auto denominator = parser.parseNumericAtom<int32_t> (atomBeatUnit);

        // A time signature is set only when both halves are present, since one without the other
        // has no meaning.
        if (numerator.hasValue() && denominator.hasValue())
            info->setTimeSignature (TimeSignature { (int) *numerator, (int) *denominator });

        info->setBpm (parser.parseNumericAtom<float> (atomBeatsPerMinute));
        info->setPpqPosition (parser.parseNumericAtom<double> (atomBeat));
        // A missing speed counts as stopped. The number is kept beside the position because
        // PositionInfo holds just a playing flag, while advance() needs the actual rate and
        // direction.
        speed = parser.parseNumericAtom<float> (atomSpeed).orFallback (0.0f);
        info->setIsPlaying (speed != 0.0f);
        info->setBarCount (parser.parseNumericAtom<int64_t> (atomBar));

        // Without a frame number both the sample and the second position stay unset, as the
        // seconds are derived from it.
        if (const auto parsed = parser.parseNumericAtom<int64_t> (atomFrame))
        {
            info->setTimeInSamples (*parsed);
            info->setTimeInSeconds ((double) *parsed / sampleRate);
        }
    }

    Optional<PositionInfo> getPosition() const override
    {
        return info;
    }

private:
    // Has to be declared before the URID constants at the end of the class: their initialisers
    // call parser.map(), and members are built in the order of declaration.
    lv2_shared::NumericAtomParser parser;
    Optional<PositionInfo> info;
    double sampleRate;
    float speed = 0.0f; // Olvanto

   // Each X line declares a constant named m plus the macro's name and maps its URI once, at
   // construction. Mapping may take a lock in the host, so it is kept out of the audio thread,
   // where readNewInfo() just compares integers.
   #define X(str) const LV2_URID m##str = parser.map (str);
    X (LV2_ATOM__Blank)
    X (LV2_ATOM__Object)
    X (LV2_TIME__Position)
    X (LV2_TIME__beat)
    X (LV2_TIME__beatUnit)
    X (LV2_TIME__beatsPerBar)
    X (LV2_TIME__beatsPerMinute)
    X (LV2_TIME__frame)
    X (LV2_TIME__speed)
    X (LV2_TIME__bar)
   #undef X

    JUCE_LEAK_DETECTOR (PlayHead)
};

//==============================================================================
class Ports
{
public:
    // The tables get their full size here, with null for "not connected yet". connect() then only
    // writes into an existing slot and allocates nothing, which matters because a host may
    // reconnect ports between cycles on the audio thread.
    Ports (LV2_URID_Map map, int numInputsIn, int numOutputsIn, int numParametersIn)
        : forge (map),
          indices (numInputsIn, numOutputsIn),
          mLV2_ATOM__Sequence (map.map (map.handle, LV2_ATOM__Sequence))
    {
        audioBuffers.resize (static_cast<size_t> (numInputsIn + numOutputsIn), nullptr);
        parameterPorts.resize (static_cast<size_t> (numParametersIn), nullptr); // Olvanto
    }

    void connect (int port, void* data)
    {
        // The following is not UB _if_ data really points to an object with the expected type.

        if (port == indices.getPortIndexFor (PortKind::seqInput))
        {
            inputData = static_cast<const LV2_Atom_Sequence*> (data);
        }
        else if (port == indices.getPortIndexFor (PortKind::seqOutput))
        {
            outputData = static_cast<LV2_Atom_Sequence*> (data);
        }
        else if (port == indices.getPortIndexFor (PortKind::latencyOutput))
        {
            latency = static_cast<float*> (data);
        }
        else if (port == indices.getPortIndexFor (PortKind::freeWheelingInput))
        {
            freeWheeling = static_cast<float*> (data);
        }
        else if (port == indices.getPortIndexFor (PortKind::enabledInput))
        {
            enabled = static_cast<float*> (data);
        }
        else if (port == indices.getPortIndexForMidiInput ((int) parameterPorts.size()))
        {
            midiData = static_cast<const LV2_Atom_Sequence*> (data); // Olvanto
        }
        else if (isPositiveAndBelow (port, indices.getMaxAudioPortIndex()))
        {
            audioBuffers[(size_t) port] = static_cast<float*> (data);
        }
        else if (indices.getParameterForPortIndex ((int) port, (int) parameterPorts.size()) >= 0)
        {
            // Olvanto: a parameter's control port
            parameterPorts[(size_t) indices.getParameterForPortIndex ((int) port, (int) parameterPorts.size())] = static_cast<float*> (data);
        }
        else
        {
            // This port was not declared!
            jassertfalse;
        }
    }

    // Calls back for the events in the order of the sequence. An input port that is not connected,
    // or that holds something other than a sequence, counts as having no events.
    template <typename Callback>
    void forEachInputEvent (Callback&& callback)
    {
        if (inputData != nullptr && inputData->atom.type == mLV2_ATOM__Sequence)
            for (const auto* event : lv2_shared::SequenceIterator { lv2_shared::SequenceWithSize { inputData } })
                callback (event);
    }

    // Olvanto: the events of the MIDI input, when the host connected it.
    template <typename Callback>
    void forEachMidiInputEvent (Callback&& callback)
    {
        if (midiData != nullptr && midiData->atom.type == mLV2_ATOM__Sequence)
            for (const auto* event : lv2_shared::SequenceIterator { lv2_shared::SequenceWithSize { midiData } })
                callback (event);
    }

    // By LV2's rules the host leaves the capacity of an output atom port in atom.size before each
    // run(). It has to be read here, before the forge writes its sequence header over the same
    // field, so this comes once per cycle and ahead of any output event.
    void prepareToWrite()
    {
        // Note: Carla seems to have a bug (verified with the eg-fifths plugin) where
        // the output buffer size is incorrect on alternate calls.
        forge.setBuffer (reinterpret_cast<char*> (outputData), outputData->atom.size);
    }

    void writeLatency (int value)
    {
        if (latency != nullptr)
            *latency = (float) value;
    }

    // May be null until the host has connected the port. The index counts channels across the
    // input buses, not within one bus.
    const float* getBufferForAudioInput (int index) const noexcept
    {
        return audioBuffers[(size_t) indices.getPortIndexForAudioInput (index)];
    }

    float* getBufferForAudioOutput (int index) const noexcept
    {
        return audioBuffers[(size_t) indices.getPortIndexForAudioOutput (index)];
    }

    // The port is a toggle carried as a float, so 0.5 divides off from on. It is declared
    // optional; when not connected, the block counts as normal real-time processing.
    bool isFreeWheeling() const noexcept
    {
        if (freeWheeling != nullptr)
            return *freeWheeling > 0.5f;

        return false;
    }

    // Olvanto: the control port of parameter i, or nullptr while the host has not connected it.
    const float* getParameterPort (int index) const noexcept
    {
        return isPositiveAndBelow (index, (int) parameterPorts.size()) ? parameterPorts[(size_t) index] : nullptr;
    }

    // Optional as well, but here a missing port means enabled: a host that does not know the port
    // must still get processed audio.
    bool isEnabled() const noexcept
    {
        if (enabled != nullptr)
            return *enabled > 0.5f;

        return true;
    }

    lv2_shared::AtomForge forge;
    PortIndices indices;

private:
    static constexpr auto numParamPorts = 3;
    const LV2_Atom_Sequence* inputData = nullptr;
    const LV2_Atom_Sequence* midiData = nullptr; // Olvanto
    LV2_Atom_Sequence* outputData = nullptr;
    float* latency = nullptr;
    float* freeWheeling = nullptr;
    float* enabled = nullptr;
    // Inputs first, then outputs, indexed directly by port number.
    std::vector<float*> audioBuffers;
    std::vector<float*> parameterPorts; // Olvanto
    const LV2_URID mLV2_ATOM__Sequence;

    JUCE_LEAK_DETECTOR (Ports)
};

class LV2PluginInstance : private AudioProcessorListener
{
public:
    // The processor, ports and parameter table already exist at this point, made by the member
    // initialisers further down. The play head is attached before prepare(), so the processor has
    // it from its first prepareToPlay() on.
    LV2PluginInstance (double sampleRate,
                       int64_t maxBlockSize,
                       const char*,
                       LV2_URID_Map mapFeatureIn)
        : mapFeature (mapFeatureIn),
          playHead (mapFeature, sampleRate)
    {
        processor->addListener (this);
        processor->setPlayHead (&playHead);
        prepare (sampleRate, (int) maxBlockSize);
    }

    void connect (uint32_t port, void* data)
    {
        ports.connect ((int) port, data);
    }

    // Olvanto: LV2 requires activate() to reset whatever depends on the instance's history. After a
    // deactivate() the processor is prepared again (the engine restarts and plays silence for one
    // latency); the first activate() follows instantiation, which has just prepared it.
    void activate()
    {
        // Reads the flag and clears it in one step. The call after instantiation finds false and
        // returns, so the processor is not prepared twice in a row.
        if (! std::exchange (deactivated, false))
            return;

        // Rate and block size come from the processor itself, where prepare() stored them at
        // construction. The play head is emptied because the transport may have moved while the
        // instance was inactive; until the host sends a position, the processor is told that none
        // is known.
        prepare (processor->getSampleRate(), processor->getBlockSize());
        playHead.invalidate();
    }

    template<typename UnaryFunction>
    static void iterateAudioBuffer (AudioBuffer<float>& ab, UnaryFunction fn)
    {
        float* const* sampleData = ab.getArrayOfWritePointers();

        for (int c = ab.getNumChannels(); --c >= 0;)
            for (int s = ab.getNumSamples(); --s >= 0;)
                fn (sampleData[c][s]);
    }

    // Counts over every channel and sample, without stopping at the first hit. It is used only
    // inside a jassert, so builds without assertions do not pay for the scan.
    static int countNaNs (AudioBuffer<float>& ab) noexcept
    {
        int count = 0;
        iterateAudioBuffer (ab, [&count] (float s)
                                {
                                    if (std::isnan (s))
                                        ++count;
                                });

        return count;
    }

    void run (uint32_t numSteps)
    {
        // If this is hit, the host is trying to process more samples than it told us to prepare
        jassert (static_cast<int> (numSteps) <= processor->getBlockSize());

        midi.clear();
        audio.setSize (audio.getNumChannels(), static_cast<int> (numSteps), true, false, true);

        ports.forEachInputEvent ([&] (const LV2_Atom_Event* event)
        {
            playHead.readNewInfo (event);

            if (event->body.type == mLV2_MIDI__MidiEvent)
                midi.addEvent (event + 1, static_cast<int> (event->body.size), static_cast<int> (event->time.frames));
        });

        // Olvanto: MIDI from its own port
        ports.forEachMidiInputEvent ([&] (const LV2_Atom_Event* event)
        {
            if (event->body.type == mLV2_MIDI__MidiEvent)
                midi.addEvent (event + 1, static_cast<int> (event->body.size), static_cast<int> (event->time.frames));
        });

        processor->setNonRealtime (ports.isFreeWheeling());

        // Olvanto: parameter values the host changed, before the block that uses them
        parameters.readPorts ([this] (int index) { return ports.getParameterPort (index); });

        for (auto i = 0, end = processor->getTotalNumInputChannels(); i < end; ++i)
            audio.copyFrom (i, 0, ports.getBufferForAudioInput (i), audio.getNumSamples());

        jassert (countNaNs (audio) == 0);

        {
            const ScopedLock lock { processor->getCallbackLock() };

            if (processor->isSuspended())
            {
                for (auto i = 0, end = processor->getTotalNumOutputChannels(); i < end; ++i)
                {
                    const auto ptr = ports.getBufferForAudioOutput (i);
                    std::fill (ptr, ptr + numSteps, 0.0f);
                }
            }
            else
            {
                const auto isEnabled = ports.isEnabled();

                // Olvanto: the processor's bypass parameter has a control port of its own; the enabled
                // port bypasses the way a host's bypass does.
                if (isEnabled)
                {
                    processor->processBlock (audio, midi);
                }
                else
                {
                    processor->processBlockBypassed (audio, midi);
                }
            }
        }

        for (auto i = 0, end = processor->getTotalNumOutputChannels(); i < end; ++i)
        {
            const auto src = audio.getReadPointer (i);
            const auto dst = ports.getBufferForAudioOutput (i);

            if (dst != nullptr)
                std::copy (src, src + numSteps, dst);
        }

        ports.prepareToWrite();
        auto* forge = ports.forge.get();
        lv2_shared::SequenceFrame sequence { forge, (uint32_t) 0 };

        if (shouldSendStateChange.exchange (false))
        {
            lv2_atom_forge_frame_time (forge, 0);
            lv2_shared::ObjectFrame { forge, (uint32_t) 0, mLV2_STATE__StateChanged };
        }

        for (const auto meta : midi)
        {
            const auto bytes = static_cast<uint32_t> (meta.numBytes);
            lv2_atom_forge_frame_time (forge, meta.samplePosition);
            lv2_atom_forge_atom (forge, bytes, mLV2_MIDI__MidiEvent);
            lv2_atom_forge_write (forge, meta.data, bytes);
        }

        ports.writeLatency (processor->getLatencySamples());
        playHead.advance (numSteps); // Olvanto
    }

    // Only notes that the instance was stopped, after the processor has released its resources;
    // activate() does the preparing when the host starts it again.
    void deactivate()
    {
        processor->releaseResources();
        deactivated = true;
    }

    AudioProcessor& getProcessor() const noexcept { return *processor; } // Olvanto: for the UI

    // LV2 state values need a type, and a string is one every host can keep in a text session
    // file, so the binary state is encoded as Base64 text. The size passed includes the
    // terminating zero, as LV2 requires for atom:String. The flags tell the host that the value is
    // plain data and can be moved to another machine.
    LV2_State_Status store (LV2_State_Store_Function storeFn,
                            LV2_State_Handle handle,
                            uint32_t,
                            const LV2_Feature* const*)
    {
        MemoryBlock block;
        processor->getStateInformation (block);
        const auto text = block.toBase64Encoding();
        storeFn (handle,
                 mJucePluginLV2UriState,
                 text.toRawUTF8(),
                 text.getNumBytesAsUTF8() + 1,
                 mLV2_ATOM__String,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);

        return LV2_STATE_SUCCESS;
    }

    // A preset holds a program number and a session holds the full state, under two different
    // keys. The program is tried first, and only if it is absent or not a 32-bit integer is the
    // text looked for. A missing or wrongly typed text returns an error before the processor is
    // touched.
    LV2_State_Status retrieve (LV2_State_Retrieve_Function retrieveFn,
                               LV2_State_Handle handle,
                               uint32_t,
                               const LV2_Feature* const*)
    {
        size_t size = 0;
        uint32_t type = 0;
        uint32_t dataFlags = 0;

        // Try retrieving a port index (if this is a 'program' preset).
        const auto* programData = retrieveFn (handle, mJucePluginLV2UriProgram, &size, &type, &dataFlags);

        if (programData != nullptr && type == mLV2_ATOM__Int && size == sizeof (int32_t))
        {
            // Read byte by byte into an integer, because the host's pointer need not be aligned
            // for one.
            const auto programIndex = readUnaligned<int32_t> (programData);
            processor->setCurrentProgram (programIndex);
            parameters.stateRestored(); // Olvanto
            return LV2_STATE_SUCCESS;
        }

        // This doesn't seem to be a 'program' preset, try setting the full state from a string instead.
        const auto* data = retrieveFn (handle, mJucePluginLV2UriState, &size, &type, &dataFlags);

        if (data == nullptr)
            return LV2_STATE_ERR_NO_PROPERTY;

        if (type != mLV2_ATOM__String)
            return LV2_STATE_ERR_BAD_TYPE;

        String text (static_cast<const char*> (data), (size_t) size);
        MemoryBlock block;
        // Uses JUCE's own Base64 form, the counterpart of toBase64Encoding() in store(). The two
        // must be kept as a pair, as the form is not interchangeable with standard Base64.
        block.fromBase64Encoding (text);
        processor->setStateInformation (block.getData(), (int) block.getSize());
        // Makes the next readPorts() only note the port values. Otherwise an instance that has not
        // run yet would see each port as new and replace the parameters just restored.
        parameters.stateRestored(); // Olvanto

        return LV2_STATE_SUCCESS;
    }

    // The caller becomes the owner of the editor, yet the processor keeps its own pointer to it.
    // Before the editor is destroyed, editorBeingDeleted() has to be called so that the processor
    // drops that pointer.
    std::unique_ptr<AudioProcessorEditor> createEditor()
    {
        return std::unique_ptr<AudioProcessorEditor> (processor->createEditorIfNeeded());
    }

    void editorBeingDeleted (AudioProcessorEditor* editor)
    {
        processor->editorBeingDeleted (editor);
    }

    // Used both for a running instance and by the .ttl writers, so the channel layout described to
    // the host is the one that Ports is later built for. A layout applied in just one of the two
    // places would shift the port indices between description and plug-in.
    static std::unique_ptr<AudioProcessor> createProcessorInstance()
    {
        auto result = createPluginFilterOfType (AudioProcessor::wrapperType_LV2);

       #if defined (JucePlugin_PreferredChannelConfigurations)
        constexpr short channelConfigurations[][2] { JucePlugin_PreferredChannelConfigurations };

        static_assert (numElementsInArray (channelConfigurations) > 0,
                       "JucePlugin_PreferredChannelConfigurations must contain at least one entry");
        static_assert (channelConfigurations[0][0] > 0 || channelConfigurations[0][1] > 0,
                       "JucePlugin_PreferredChannelConfigurations must have at least one input or output channel");
        result->setPlayConfigDetails (channelConfigurations[0][0], channelConfigurations[0][1], 44100.0, 1024);

        const auto desiredChannels = std::make_tuple (channelConfigurations[0][0], channelConfigurations[0][1]);
        const auto actualChannels  = std::make_tuple (result->getTotalNumInputChannels(), result->getTotalNumOutputChannels());

        if (desiredChannels != actualChannels)
            Logger::outputDebugString ("Failed to apply requested channel configuration!");
       #else
        // Buses that are off by default are turned on too, so each of their channels gets a port.
        // writeDspTtl() marks those ports as optional to connect.
        result->enableAllBuses();
       #endif

        return result;
    }

private:
    // Parameter changes reach the host through the UI instance, which writes them to the control
    // ports, so this listener has nothing to do for them.
    void audioProcessorParameterChanged (AudioProcessor*, int, float) override {}

    void audioProcessorChanged (AudioProcessor*, const ChangeDetails& details) override
    {
        // Only check for non-parameter state here because:
        // - Latency is automatically written every block.
        // - There's no way for an LV2 plugin to report an internal program change.
        // - Parameter info is hard-coded in the plugin's turtle description.
        if (details.nonParameterStateChanged)
            shouldSendStateChange = true;
    }

    // Used at construction and again by activate(). The details are set first so that
    // getSampleRate() and getBlockSize() already give the new values inside prepareToPlay(), and
    // later in run() and activate().
    void prepare (double sampleRate, int maxBlockSize)
    {
        jassert (processor != nullptr);
        processor->setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
        processor->prepareToPlay (sampleRate, maxBlockSize);

        // Processing is in place, so the buffer needs a channel for each input or output,
        // whichever are more: 1 input and 2 outputs need 2. The sizes reserved here, including
        // 8192 bytes for MIDI, let run() work without allocating in normal use.
        const auto numChannels = jmax (processor->getTotalNumInputChannels(),
                                       processor->getTotalNumOutputChannels());

        midi.ensureSize (8192);
        audio.setSize (numChannels, maxBlockSize);
        audio.clear();
    }

    LV2_URID map (StringRef uri) const { return mapFeature.map (mapFeature.handle, uri); }

    // The order of the members from here on is the order in which they are built. JUCE has to be
    // running before the processor is made, and, as destruction goes the other way, it is shut
    // down only after the processor is gone.
    ScopedJuceInitialiser_GUI scopedJuceInitialiser;

   #if JUCE_LINUX || JUCE_BSD
    SharedResourcePointer<MessageThread> messageThread;
   #endif

    std::unique_ptr<AudioProcessor> processor = createProcessorInstance();
    // Needed by everything below that maps a URI: the ports, the play head and the constants at
    // the end. The parameter table needs the processor, and the ports need the parameter count, so
    // these lines cannot be swapped.
    const LV2_URID_Map mapFeature;
    ParameterStorage parameters { *processor };
    Ports ports { mapFeature,
                  processor->getTotalNumInputChannels(),
                  processor->getTotalNumOutputChannels(),
                  parameters.size() };
    PlayHead playHead;
    MidiBuffer midi;
    AudioBuffer<float> audio;
    // Atomic because the processor may report a change on another thread than the one that runs
    // the audio.
    std::atomic<bool> shouldSendStateChange { false };
    bool deactivated = false; // Olvanto

   // Maps each URI once at construction by way of map(), which uses mapFeature; the constants
   // therefore come after it in the class.
   #define X(str) const LV2_URID m##str = map (str);
    X (JucePluginLV2UriProgram)
    X (JucePluginLV2UriState)
    X (LV2_ATOM__Int)
    X (LV2_ATOM__String)
    X (LV2_BUF_SIZE__maxBlockLength)
    X (LV2_BUF_SIZE__sequenceSize)
    X (LV2_MIDI__MidiEvent)
    X (LV2_PATCH__Set)
    X (LV2_STATE__StateChanged)
   #undef X

    JUCE_LEAK_DETECTOR (LV2PluginInstance)
};

//==============================================================================
struct RecallFeature
{
    // A plain function pointer, so that it can be called across the library boundary; the lambda
    // captures nothing, which is what allows the conversion. It returns 0 on success and 1 on
    // failure, like a process exit code.
    int (*doRecall) (const char*) = [] (const char* libraryPath) -> int
    {
        const ScopedJuceInitialiser_GUI scope;
        const auto processor = LV2PluginInstance::createProcessorInstance();

        const String pathString { CharPointer_UTF8 { libraryPath } };

        // A relative path is taken from the current directory, because File itself expects an
        // absolute one.
        const auto absolutePath = File::isAbsolutePath (pathString) ? File (pathString)
                                                                    : File::getCurrentWorkingDirectory().getChildFile (pathString);

        const auto writers = { writeManifestTtl, writeDspTtl, writeUiTtl };

        const auto wroteSuccessfully = [&processor, &absolutePath] (auto* fn)
        {
            const auto result = fn (*processor, absolutePath);

            if (! result.wasOk())
                std::cerr << result.getErrorMessage() << '\n';

            return result.wasOk();
        };

        // The writers run in the listed order, and the first failure stops the rest, so files
        // written before it remain on disk.
        return std::all_of (writers.begin(), writers.end(), wroteSuccessfully) ? 0 : 1;
    };

private:
    // Numbered from 1: program 0 gets the URI ending in ":preset1".
    static String getPresetUri (int index)
    {
        return JucePlugin_LV2URI + String (uriSeparator) + "preset" + String (index + 1);
    }

    static FileOutputStream openStream (const File& libraryPath, StringRef name)
    {
        return FileOutputStream { libraryPath.getSiblingFile (name + ".ttl") };
    }

    // A FileOutputStream on an existing file starts at its end. Going back to 0 and truncating
    // replaces the old content; without this a second run would append a second description. The
    // status is checked first, so a file that could not be opened is reported and not written to.
    static Result prepareStream (FileOutputStream& stream)
    {
        if (const auto result = stream.getStatus(); ! result)
            return result;

        stream.setPosition (0);
        stream.truncate();
        return Result::ok();
    }

    // The manifest is the file a host reads first. It names the binary and points to the other
    // files by rdfs:seeAlso, so the names there have to match those passed to openStream().
    static Result writeManifestTtl (AudioProcessor& proc, const File& libraryPath)
    {
        auto os = openStream (libraryPath, "manifest");

        if (const auto result = prepareStream (os); ! result)
            return result;

        os << "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
              "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
              "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
              "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
              "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
              "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n"
              "\n"
              "<" JucePlugin_LV2URI ">\n"
              "\ta lv2:Plugin ;\n"
              "\tlv2:binary <" << URL::addEscapeChars (libraryPath.getFileName(), false) << "> ;\n"
              "\trdfs:seeAlso <dsp.ttl> .\n";

        // The same test guards writeUiTtl(), so the manifest points to ui.ttl only when that file
        // is written.
        if (proc.hasEditor())
        {
           #if JUCE_MAC
            #define JUCE_LV2_UI_KIND "CocoaUI"
           #elif JUCE_WINDOWS
            #define JUCE_LV2_UI_KIND "WindowsUI"
           #elif JUCE_LINUX || JUCE_BSD
            #define JUCE_LV2_UI_KIND "X11UI"
           #else
            #error "LV2 UI is unsupported on this platform"
           #endif

            os << "\n"
                  "<" << JucePluginLV2UriUi << ">\n"
                  "\ta ui:" JUCE_LV2_UI_KIND " ;\n"
                  "\tlv2:binary <" << URL::addEscapeChars (libraryPath.getFileName(), false) << "> ;\n"
                  "\trdfs:seeAlso <ui.ttl> .\n"
                  "\n";
        }

        // Olvanto: a single program is no choice, so it is not offered as a preset.
        for (auto i = 0, end = proc.getNumPrograms() > 1 ? proc.getNumPrograms() : 0; i < end; ++i)
        {
            // The program number is stored under the key retrieve() looks for first, as an
            // integer. Loading the preset thus goes through the host's normal state restore and
            // ends in setCurrentProgram().
            os << "<" << getPresetUri (i) << ">\n"
                  "\ta pset:Preset ;\n"
                  "\tlv2:appliesTo <" JucePlugin_LV2URI "> ;\n"
                  "\trdfs:label \"" << proc.getProgramName (i) << "\" ;\n"
                  "\tstate:state [ <" << JucePluginLV2UriProgram << "> \"" << i << "\"^^xsd:int ; ] .\n"
                  "\n";
        }

        return Result::ok();
    }

    // Lists a group before its subgroups: for a root holding A, which holds B, and C, the result
    // is root, A, B, C. The vector is moved into each recursive call and back, so one list is
    // filled throughout. This order decides which of two equal symbols gets the number in
    // getGroupsAndSymbols().
    static std::vector<const AudioProcessorParameterGroup*> findAllSubgroupsDepthFirst (const AudioProcessorParameterGroup& group,
                                                                                        std::vector<const AudioProcessorParameterGroup*> foundSoFar = {})
    {
        foundSoFar.push_back (&group);

        for (auto* node : group)
        {
            if (auto* subgroup = node->getGroup())
                foundSoFar = findAllSubgroupsDepthFirst (*subgroup, std::move (foundSoFar));
        }

        return foundSoFar;
    }

    using GroupSymbolMap = std::map<const AudioProcessorParameterGroup*, String>;

    // Climbs to the root and puts each ID in front of what was gathered so far. For B inside A,
    // with "|" as A's separator, it goes from "" to "B" to "A|B". The root has no parent, so its
    // own ID is left out, and for the root itself the result is empty.
    static String getFlattenedGroupSymbol (const AudioProcessorParameterGroup& group, String symbol = "")
    {
        if (auto* parent = group.getParent())
            return getFlattenedGroupSymbol (*parent, group.getID() + (symbol.isEmpty() ? "" : group.getSeparator() + symbol));

        return symbol;
    }

    static String getSymbolForGroup (const AudioProcessorParameterGroup& group)
    {
        const String allowedCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789");
        const auto base = getFlattenedGroupSymbol (group);

        // Only the unnamed root should get here; the empty symbol marks parameters outside a
        // group, for which no pg:group is written. A group "A|B" becomes "paramgroup_A_B".
        if (base.isEmpty())
            return {};

        String copy;

        for (const auto character : base)
            copy << String::charToString (allowedCharacters.containsChar (character) ? character : (juce_wchar) '_');

        return "paramgroup_" +  copy;
    }

    // Two groups can end up with the same symbol once their characters are replaced. The first
    // keeps it and later ones get "_2", "_3" and so on, the first number still free:
    // "paramgroup_x", then "paramgroup_x_2".
    static GroupSymbolMap getGroupsAndSymbols (const std::vector<const AudioProcessorParameterGroup*>& groups)
    {
        std::set<String> symbols;
        GroupSymbolMap result;

        for (const auto& group : groups)
        {
            const auto symbol = [&]
            {
                const auto idealSymbol = getSymbolForGroup (*group);

                if (symbols.find (idealSymbol) == symbols.cend())
                    return idealSymbol;

                for (auto i = 2; i < std::numeric_limits<int>::max(); ++i)
                {
                    const auto toTest = idealSymbol + "_" + String (i);

                    if (symbols.find (toTest) == symbols.cend())
                        return toTest;
                }

                jassertfalse;
                return String();
            }();

            symbols.insert (symbol);
            result.emplace (group, symbol);
        }

        return result;
    }

    // Looks only at the direct children of each group. As the map holds the subgroups as entries
    // of their own, each parameter is visited once, with the symbol of the group it sits in. The
    // map is ordered by address, so the visiting order is arbitrary; ports therefore carry their
    // index explicitly.
    template <typename Fn>
    static void visitAllParameters (const GroupSymbolMap& groups, Fn&& fn)
    {
        for (const auto& group : groups)
            for (const auto* node : *group.first)
                if (auto* param = node->getParameter())
                    fn (group.second, *param);
    }

    static Result writeDspTtl (AudioProcessor& proc, const File& libraryPath)
    {
        auto os = openStream (libraryPath, "dsp");

        if (const auto result = prepareStream (os); ! result)
            return result;

        os << "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
              "@prefix bufs:  <http://lv2plug.in/ns/ext/buf-size#> .\n"
              "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
              "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
              "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
              "@prefix midi:  <http://lv2plug.in/ns/ext/midi#> .\n"
              "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
              "@prefix param: <http://lv2plug.in/ns/ext/parameters#> .\n"
              "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
              "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
              "@prefix plug:  <" JucePlugin_LV2URI << uriSeparator << "> .\n"
              "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
              "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
              "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
              "@prefix rsz:   <http://lv2plug.in/ns/ext/resize-port#> .\n"
              "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
              "@prefix time:  <http://lv2plug.in/ns/ext/time#> .\n"
              "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
              "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
              "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n"
              "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n"
              "\n";

        LegacyAudioParametersWrapper legacyParameters (proc, false);

        const auto allGroups = findAllSubgroupsDepthFirst (legacyParameters.getGroup());
        const auto groupsAndSymbols = getGroupsAndSymbols (allGroups);

        // Olvanto: every parameter is an input control port, written into the plugin's port list below
        // (JUCE wrote an lv2:Parameter here, with scale points on a 0 to 1 scale).
        const PortIndices parameterIndices (proc.getTotalNumInputChannels(),
                                            proc.getTotalNumOutputChannels());
        String parameterPorts;

        const auto parameterVisitor = [&] (const String& symbol,
                                           const AudioProcessorParameter& param)
        {
            MemoryOutputStream port;
            port << "\t] , [\n"
                    "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
                    "\t\tlv2:index " << parameterIndices.getPortIndexForParameter (param.getParameterIndex()) << " ;\n"
                    "\t\tlv2:symbol \"" << ParameterStorage::getSymbol (param) << "\" ;\n"
                    "\t\tlv2:name \"" << param.getName (1024) << "\" ;\n";

            if (symbol.isNotEmpty())
                port << "\t\tpg:group plug:" << symbol << " ;\n";

            if (auto* rangedParam = dynamic_cast<const RangedAudioParameter*> (&param))
            {
                port << "\t\tlv2:default " << rangedParam->convertFrom0to1 (rangedParam->getDefaultValue()) << " ;\n"
                        "\t\tlv2:minimum " << rangedParam->getNormalisableRange().start << " ;\n"
                        "\t\tlv2:maximum " << rangedParam->getNormalisableRange().end << " ;\n";
            }
            else
            {
                port << "\t\tlv2:default " << param.getDefaultValue() << " ;\n"
                        "\t\tlv2:minimum 0.0 ;\n"
                        "\t\tlv2:maximum 1.0 ;\n";
            }

            // Avoid writing out loads of scale points for parameters with lots of steps
            constexpr auto stepLimit = 1000;
            const auto numSteps = param.getNumSteps();

            if (param.isDiscrete() && 2 <= numSteps && numSteps < stepLimit)
            {
                port << "\t\tlv2:portProperty lv2:enumeration" << (param.isBoolean() ? " , lv2:toggled" : "") << " ;\n"
                        "\t\tlv2:scalePoint ";

                const auto maxIndex = numSteps - 1;

                for (int i = 0; i < numSteps; ++i)
                {
                    const auto value = (float) i / (float) maxIndex;

                    port << (i != 0 ? " , " : "") << "[\n"
                            "\t\t\trdfs:label \"" << param.getText (value, 1024) << "\" ;\n"
                            "\t\t\trdf:value " << ParameterStorage::toPlain (param, value) << " ;\n"
                            "\t\t]";
                }

                port << " ;\n";
            }

            parameterPorts << port.toString();
        };

        visitAllParameters (groupsAndSymbols, parameterVisitor);

        // Olvanto: the MIDI input, after the parameters' ports. A side chain to hosts: it steers the
        // output but is no main input, so a host's audio track needs no MIDI to feed the plug-in.
        String midiInputPort;

        if (proc.acceptsMidi())
            midiInputPort << "\t] , [\n"
                             "\t\ta lv2:InputPort , atom:AtomPort ;\n"
                             "\t\trsz:minimumSize 8192 ;\n"
                             "\t\tatom:bufferType atom:Sequence ;\n"
                             "\t\tatom:supports midi:MidiEvent ;\n"
                             "\t\tlv2:index " << parameterIndices.getPortIndexForMidiInput (legacyParameters.getNumParameters()) << " ;\n"
                             "\t\tlv2:symbol \"midi_in\" ;\n"
                             "\t\tlv2:name \"MIDI In\" ;\n"
                             "\t\tlv2:portProperty lv2:isSideChain , lv2:connectionOptional ;\n";

        for (const auto& groupInfo : groupsAndSymbols)
        {
            if (groupInfo.second.isEmpty())
                continue;

            os << "plug:" << groupInfo.second << "\n"
                  "\ta pg:Group ;\n";

            if (auto* parent = groupInfo.first->getParent())
            {
                if (parent->getParent() != nullptr)
                {
                    const auto it = groupsAndSymbols.find (parent);

                    if (it != groupsAndSymbols.cend())
                        os << "\tpg:subGroupOf plug:" << it->second << " ;\n";
                }
            }

            os << "\tlv2:symbol \"" << groupInfo.second << "\" ;\n"
                  "\tlv2:name \"" << groupInfo.first->getName() << "\" .\n\n";
        }

        const auto getBaseBusName = [] (bool isInput) { return isInput ? "input_group_" : "output_group_"; };

        for (const auto isInput : { true, false })
        {
            const auto baseBusName = getBaseBusName (isInput);
            const auto groupKind = isInput ? "InputGroup" : "OutputGroup";
            const auto busCount = proc.getBusCount (isInput);

            for (auto i = 0; i < busCount; ++i)
            {
                if (const auto* bus = proc.getBus (isInput, i))
                {
                    os << "plug:" << baseBusName << (i + 1) << "\n"
                          "\ta pg:" << groupKind << " ;\n"
                          "\tlv2:name \"" << bus->getName() << "\" ;\n"
                          "\tlv2:symbol \"" << baseBusName  << (i + 1) << "\" .\n\n";
                }
            }
        }

        os << "<" JucePlugin_LV2URI ">\n";

        if (proc.hasEditor())
            os << "\tui:ui <" << JucePluginLV2UriUi << "> ;\n";

        const auto versionParts = StringArray::fromTokens (JucePlugin_VersionString, ".", "");

        const auto getVersionOrZero = [&] (int indexFromBack)
        {
            const auto str = versionParts[versionParts.size() - indexFromBack];
            return str.isEmpty() ? 0 : str.getIntValue();
        };

        const auto minorVersion = getVersionOrZero (2);
        const auto microVersion = getVersionOrZero (1);

        os << "\ta "
             #if JucePlugin_IsSynth
              "lv2:InstrumentPlugin"
             #else
              "lv2:Plugin"
             #endif
              " ;\n"
              "\tdoap:name \"" JucePlugin_Name "\" ;\n"
              "\tdoap:description \"" JucePlugin_Desc "\" ;\n"
              "\tlv2:minorVersion " << minorVersion << " ;\n"
              "\tlv2:microVersion " << microVersion << " ;\n"
              "\tdoap:maintainer [\n"
              "\t\ta foaf:Person ;\n"
              "\t\tfoaf:name \"" JucePlugin_Manufacturer "\" ;\n"
              "\t\tfoaf:homepage <" JucePlugin_ManufacturerWebsite "> ;\n"
              "\t\tfoaf:mbox <" JucePlugin_ManufacturerEmail "> ;\n"
              "\t] ;\n"
              "\tdoap:release [\n"
              "\t\ta doap:Version ;\n"
              "\t\tdoap:revision \"" JucePlugin_VersionString "\" ;\n"
              "\t] ;\n"
              "\tlv2:optionalFeature\n"
              "\t\tlv2:hardRTCapable ;\n"
              "\tlv2:extensionData\n"
              "\t\tstate:interface ;\n"
              "\tlv2:requiredFeature\n"
              "\t\turid:map ,\n"
              "\t\topts:options ,\n"
              "\t\tbufs:boundedBlockLength ;\n";

        for (const auto isInput : { true, false })
        {
            const auto kind = isInput ? "mainInput" : "mainOutput";

            if (proc.getBusCount (isInput) > 0)
                os << "\tpg:" << kind << " plug:" << getBaseBusName (isInput) << "1 ;\n";
        }

        os << "\tlv2:port [\n";

        const PortIndices indices (proc.getTotalNumInputChannels(),
                                   proc.getTotalNumOutputChannels());

        const auto designationMap = [&]
        {
            std::map<AudioChannelSet::ChannelType, String> result;

            for (const auto& pair : lv2_shared::channelDesignationMap)
                result.emplace (pair.second, pair.first);

            return result;
        }();

        // TODO add support for specific audio group kinds
        for (const auto isInput : { true, false })
        {
            const auto baseBusName = getBaseBusName (isInput);
            const auto portKind = isInput ? "InputPort" : "OutputPort";
            const auto portName = isInput ? "Audio In " : "Audio Out ";
            const auto portSymbol = isInput ? "audio_in_" : "audio_out_";
            const auto busCount = proc.getBusCount (isInput);

            auto channelCounter = 0;

            for (auto busIndex = 0; busIndex < busCount; ++busIndex)
            {
                if (const auto* bus = proc.getBus (isInput, busIndex))
                {
                    const auto channelCount = bus->getNumberOfChannels();
                    const auto optionalBus = ! bus->isEnabledByDefault();

                    for (auto channelIndex = 0; channelIndex < channelCount; ++channelIndex, ++channelCounter)
                    {
                        const auto portIndex = isInput ? indices.getPortIndexForAudioInput (channelCounter)
                                                       : indices.getPortIndexForAudioOutput (channelCounter);

                        os << "\t\ta lv2:" << portKind << " , lv2:AudioPort ;\n"
                              "\t\tlv2:index " << portIndex << " ;\n"
                              "\t\tlv2:symbol \"" << portSymbol << (channelCounter + 1) << "\" ;\n"
                              "\t\tlv2:name \"" << portName << (channelCounter + 1) << "\" ;\n"
                              "\t\tpg:group plug:" << baseBusName << (busIndex + 1) << " ;\n";

                        if (optionalBus)
                            os << "\t\tlv2:portProperty lv2:connectionOptional ;\n";

                        const auto designation = bus->getCurrentLayout().getTypeOfChannel (channelIndex);
                        const auto it = designationMap.find (designation);

                        if (it != designationMap.end())
                            os << "\t\tlv2:designation <" << it->second << "> ;\n";

                        os << "\t] , [\n";
                    }
                }
            }
        }

        // In the event that the plugin decides to send all of its parameters in one go,
        // we should ensure that the output buffer is large enough to accommodate, with some
        // extra room for the sequence header, MIDI messages etc..
        const auto patchSetSizeBytes = 72;
        const auto additionalSize = 8192;
        const auto atomPortMinSize = proc.getParameters().size() * patchSetSizeBytes + additionalSize;

        os << "\t\ta lv2:InputPort , atom:AtomPort ;\n"
              "\t\trsz:minimumSize " << atomPortMinSize << " ;\n"
              "\t\tatom:bufferType atom:Sequence ;\n"
              "\t\tatom:supports\n";

        // Olvanto: MIDI has a port of its own (below), so hosts send time:Position here.

        os << "\t\t\tpatch:Message ,\n"
              "\t\t\ttime:Position ;\n"
              "\t\tlv2:designation lv2:control ;\n"
              "\t\tlv2:index " << indices.getPortIndexFor (PortKind::seqInput) << " ;\n"
              "\t\tlv2:symbol \"in\" ;\n"
              "\t\tlv2:name \"In\" ;\n"
              "\t] , [\n"
              "\t\ta lv2:OutputPort , atom:AtomPort ;\n"
              "\t\trsz:minimumSize " << atomPortMinSize << " ;\n"
              "\t\tatom:bufferType atom:Sequence ;\n"
              "\t\tatom:supports\n";

       #if ! JucePlugin_IsMidiEffect
        if (proc.producesMidi())
       #endif
            os << "\t\t\tmidi:MidiEvent ,\n";

        os << "\t\t\tpatch:Message ;\n"
              "\t\tlv2:designation lv2:control ;\n"
              "\t\tlv2:index " << indices.getPortIndexFor (PortKind::seqOutput) << " ;\n"
              "\t\tlv2:symbol \"out\" ;\n"
              "\t\tlv2:name \"Out\" ;\n"
              "\t] , [\n"
              "\t\ta lv2:OutputPort , lv2:ControlPort ;\n"
              "\t\tlv2:designation lv2:latency ;\n"
              "\t\tlv2:symbol \"latency\" ;\n"
              "\t\tlv2:name \"Latency\" ;\n"
              "\t\tlv2:index " << indices.getPortIndexFor (PortKind::latencyOutput) << " ;\n"
              "\t\tlv2:portProperty lv2:reportsLatency , lv2:integer , lv2:connectionOptional , pprop:notOnGUI ;\n"
              "\t\tunits:unit units:frame ;\n"
              "\t] , [\n"
              "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
              "\t\tlv2:designation lv2:freeWheeling ;\n"
              "\t\tlv2:symbol \"freeWheeling\" ;\n"
              "\t\tlv2:name \"Free Wheeling\" ;\n"
              "\t\tlv2:default 0.0 ;\n"
              "\t\tlv2:minimum 0.0 ;\n"
              "\t\tlv2:maximum 1.0 ;\n"
              "\t\tlv2:index " << indices.getPortIndexFor (PortKind::freeWheelingInput) << " ;\n"
              "\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\n"
              "\t] , [\n"
              "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
              "\t\tlv2:designation lv2:enabled ;\n"
              "\t\tlv2:symbol \"enabled\" ;\n"
              "\t\tlv2:name \"Enabled\" ;\n"
              "\t\tlv2:default 1.0 ;\n"
              "\t\tlv2:minimum 0.0 ;\n"
              "\t\tlv2:maximum 1.0 ;\n"
              "\t\tlv2:index " << indices.getPortIndexFor (PortKind::enabledInput) << " ;\n"
              "\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\n"
           << parameterPorts // Olvanto
           << midiInputPort // Olvanto
           << "\t] ;\n"
              "\topts:supportedOption\n"
              "\t\tbufs:maxBlockLength .\n";

        return Result::ok();
    }

    static Result writeUiTtl (AudioProcessor& proc, const File& libraryPath)
    {
        // Having no editor is not an error: there is nothing to describe, and the manifest does
        // not mention the file.
        if (! proc.hasEditor())
            return Result::ok();

        auto os = openStream (libraryPath, "ui");

        if (const auto result = prepareStream (os); ! result)
            return result;

        // The editor is made only to ask whether it can be resized, and is destroyed at the end of
        // the function, while the processor still exists.
        const auto editorInstance = rawToUniquePtr (proc.createEditor());
        const auto resizeFeatureString = editorInstance->isResizable() ? "ui:resize" : "ui:noUserResize";

        // The required features are those without which lv2ui_descriptor() cannot make a UI.
        // instance-access is among them because the editor works on the processor object directly
        // and not through ports, so the UI has to run in the plug-in's process.
        os << "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
              "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
              "@prefix param: <http://lv2plug.in/ns/ext/parameters#> .\n"
              "@prefix ui:   <http://lv2plug.in/ns/extensions/ui#> .\n"
              "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
              "\n"
              "<" << JucePluginLV2UriUi << ">\n"
              "\tlv2:extensionData\n"
             #if JUCE_LINUX || JUCE_BSD
              "\t\tui:idleInterface ,\n"
             #endif
              "\t\topts:interface ,\n"
              "\t\tui:noUserResize ,\n" // resize and noUserResize are always present in the extension data array
              "\t\tui:resize ;\n"
              "\n"
              "\tlv2:requiredFeature\n"
             #if JUCE_LINUX || JUCE_BSD
              "\t\tui:idleInterface ,\n"
             #endif
              "\t\turid:map ,\n"
              "\t\tui:parent ,\n"
              "\t\t<http://lv2plug.in/ns/ext/instance-access> ;\n"
              "\n"
              "\tlv2:optionalFeature\n"
              "\t\t" << resizeFeatureString << " ,\n"
              "\t\topts:interface ,\n"
              "\t\topts:options ;\n\n"
              "\topts:supportedOption\n"
              "\t\tui:scaleFactor ,\n"
              "\t\tparam:sampleRate .\n";

        return Result::ok();
    }

    JUCE_LEAK_DETECTOR (RecallFeature)
};

//==============================================================================
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    // A host asks for index 0, 1, 2 and so on until it gets null, so this says the library holds
    // one plug-in.
    if (index != 0)
        return nullptr;

    // Static, so the pointer returned stays valid after the call. The functions in it only cast
    // the handle back to LV2PluginInstance and pass the call on; the first one checks what the
    // host offers and returns null, LV2's sign of failure, if something needed is missing.
    static const LV2_Descriptor descriptor
    {
        JucePlugin_LV2URI, // TODO some constexpr check that this is a valid URI in terms of RFC 3986
        [] (const LV2_Descriptor*,
            double sampleRate,
            const char* pathToBundle,
            const LV2_Feature* const* features) -> LV2_Handle
        {
            const auto* mapFeature = findMatchingFeatureData<const LV2_URID_Map*> (features, LV2_URID__map);

            if (mapFeature == nullptr)
            {
                // The host doesn't provide the 'urid map' feature
                jassertfalse;
                return nullptr;
            }

            const auto boundedBlockLength = hasFeature (features, LV2_BUF_SIZE__boundedBlockLength);

            if (! boundedBlockLength)
            {
                // The host doesn't provide the 'bounded block length' feature
                jassertfalse;
                return nullptr;
            }

            const auto* options = findMatchingFeatureData<const LV2_Options_Option*> (features, LV2_OPTIONS__options);

            if (options == nullptr)
            {
                // The host doesn't provide the 'options' feature
                jassertfalse;
                return nullptr;
            }

            // The block size is needed before the instance is built, because the processor is
            // prepared in its constructor. The option's key is a number of this host's own
            // mapping, so the URI is mapped first and the options searched for that number.
            const lv2_shared::NumericAtomParser parser { *mapFeature };
            const auto blockLengthUrid = mapFeature->map (mapFeature->handle, LV2_BUF_SIZE__maxBlockLength);
            const auto blockSize = parser.parseNumericOption<int64_t> (findMatchingOption (options, blockLengthUrid));

            if (! blockSize.hasValue())
            {
                // The host doesn't specify a maximum block size
                jassertfalse;
                return nullptr;
            }

            return new LV2PluginInstance { sampleRate, *blockSize, pathToBundle, *mapFeature };
        },
        [] (LV2_Handle instance, uint32_t port, void* data)
        {
            static_cast<LV2PluginInstance*> (instance)->connect (port, data);
        },
        [] (LV2_Handle instance) { static_cast<LV2PluginInstance*> (instance)->activate(); },
        [] (LV2_Handle instance, uint32_t sampleCount)
        {
            static_cast<LV2PluginInstance*> (instance)->run (sampleCount);
        },
        [] (LV2_Handle instance) { static_cast<LV2PluginInstance*> (instance)->deactivate(); },
        [] (LV2_Handle instance)
        {
            // Objective-C objects released while the instance is destroyed are freed at the end of
            // this block on macOS; on other platforms the macro does nothing.
            JUCE_AUTORELEASEPOOL
            {
                delete static_cast<LV2PluginInstance*> (instance);
            }
        },
        [] (const char* uri) -> const void*
        {
            const auto uriMatches = [&] (const LV2_Feature& f) { return std::strcmp (f.URI, uri) == 0; };

            // Static, because extension_data() hands out pointers that the host may keep for as
            // long as the library is loaded. None of this data belongs to one instance; the state
            // functions get theirs as a handle.
            static RecallFeature recallFeature;

            static LV2_State_Interface stateInterface
            {
                [] (LV2_Handle instance,
                    LV2_State_Store_Function store,
                    LV2_State_Handle handle,
                    uint32_t flags,
                    const LV2_Feature* const* features) -> LV2_State_Status
                {
                    return static_cast<LV2PluginInstance*> (instance)->store (store, handle, flags, features);
                },
                [] (LV2_Handle instance,
                    LV2_State_Retrieve_Function retrieve,
                    LV2_State_Handle handle,
                    uint32_t flags,
                    const LV2_Feature* const* features) -> LV2_State_Status
                {
                    return static_cast<LV2PluginInstance*> (instance)->retrieve (retrieve, handle, flags, features);
                }
            };

            // Pairs each URI with its interface. A URI that is not listed gives null, which tells
            // the host that the extension is not supported.
            static const LV2_Feature features[] { { JUCE_TURTLE_RECALL_URI, &recallFeature },
                                                  { LV2_STATE__interface,   &stateInterface } };

            const auto it = std::find_if (std::begin (features), std::end (features), uriMatches);
            return it != std::end (features) ? it->data : nullptr;
        }
    };

    return &descriptor;
}

// Optional throughout: without the options, or without the map function needed to find the key,
// the result is empty, and the UI uses a scale of 1.
static Optional<float> findScaleFactor (const LV2_URID_Map* symap, const LV2_Options_Option* options)
{
    if (options == nullptr || symap == nullptr)
        return {};

    const lv2_shared::NumericAtomParser parser { *symap };
    const auto scaleFactorUrid = symap->map (symap->handle, LV2_UI__scaleFactor);
    const auto* scaleFactorOption = findMatchingOption (options, scaleFactorUrid);
    return parser.parseNumericOption<float> (scaleFactorOption);
}

// The window placed inside the host's own, with the plug-in's editor as its child. Sizes go both
// ways: the host resizes this component, which fits the editor into it, and an editor that resizes
// itself makes this component ask the host for room. As a listener on the processor it also
// carries parameter changes and gestures from the editor to the host.
class LV2UIInstance : private Component,
                      private ComponentListener,
                      private AudioProcessorListener // Olvanto
{
public:
    // The editor is made in the initialiser list from plugin, so plugin has to stay declared ahead
    // of it. The listener on the processor is added last, when the window exists and parameter
    // changes can be passed on.
    LV2UIInstance (const char*,
                   const char*,
                   LV2UI_Write_Function writeFunctionIn,
                   LV2UI_Controller controllerIn,
                   LV2UI_Widget* widget,
                   LV2PluginInstance* pluginIn,
                   LV2UI_Widget parentIn,
                   const LV2_URID_Map* symapIn,
                   const LV2UI_Resize* resizeFeatureIn,
                   const LV2UI_Touch* touchFeatureIn,
                   Optional<float> scaleFactorIn)
        : writeFunction (writeFunctionIn),
          controller (controllerIn),
          plugin (pluginIn),
          parent (parentIn),
          symap (symapIn),
          resizeFeature (resizeFeatureIn),
          touchFeature (touchFeatureIn),
          scaleFactor (scaleFactorIn),
          editor (plugin->createEditor())
    {
        jassert (plugin != nullptr);
        jassert (parent != nullptr);
        jassert (editor != nullptr);

        if (editor == nullptr)
            return;

        // Takes the editor's size before the native window is made, so that it opens at the right
        // size.
        const auto bounds = getSizeToContainChild();
        setSize (bounds.getWidth(), bounds.getHeight());

        addAndMakeVisible (*editor);

        setBroughtToFrontOnMouseClick (true);
        setOpaque (true);
        // Hidden and taken off the desktop first, then added as a child of the host's window, and
        // shown only once it is in place, so it does not appear as a window of its own. The native
        // handle given to the host exists only after addToDesktop().
        setVisible (false);
        removeFromDesktop();
        addToDesktop (0, parent);
        editor->addComponentListener (this);

        *widget = getWindowHandle();

        setVisible (true);

        // The scale changes the room the editor takes up, so the host is asked for a new size
        // straight after it.
        editor->setScaleFactor (getScaleFactor());
        requestResize();

        plugin->getProcessor().addListener (this); // Olvanto
    }

    ~LV2UIInstance() override
    {
        // First stop the callbacks, then let the processor drop its pointer to the editor. The
        // editor itself is destroyed after this body, with the members, which is the order JUCE
        // expects.
        plugin->getProcessor().removeListener (this); // Olvanto
        plugin->editorBeingDeleted (editor.get());
    }

    // This is called by the host when a parameter changes.
    // We don't care, our UI will listen to the processor directly.
    void portEvent (uint32_t, uint32_t, uint32_t, const void*) {}

    // Called when the host requests a resize
    int resize (int width, int height)
    {
        // While the flag is set, the editor's resize does not lead to a request back to the host;
        // otherwise host and plug-in could keep answering each other. The old value returns when
        // the function ends.
        const ScopedValueSetter<bool> scope (hostRequestedResize, true);
        setSize (width, height);
        return 0;
    }

    // Called by the host to give us an opportunity to process UI events
    void idleCallback()
    {
       #if JUCE_LINUX || JUCE_BSD
        // On these systems the host drives JUCE's event loop: timers, repaints and input for the
        // UI are handled during this call, so the editor stands still if the host stops calling.
        messageThread->processPendingEvents();
       #endif
    }

    // Runs after a resize by the host and also after requestResize() sets the size. In both cases
    // the size is already settled, so the flag is set here too. Nesting is fine, since each setter
    // puts back the value it found.
    void resized() override
    {
        const ScopedValueSetter<bool> scope (hostRequestedResize, true);

        if (editor != nullptr)
        {
            // Converted to the editor's own coordinates, which differ from the window's by the
            // scale factor: at a scale of 2, a window of 800 by 600 gives the editor 400 by 300.
            // The editor's size limits are applied on top.
            const auto localArea = editor->getLocalArea (this, getLocalBounds());
            editor->setBoundsConstrained ({ localArea.getWidth(), localArea.getHeight() });
        }
    }

    void paint (Graphics& g) override { g.fillAll (Colours::black); }

    // The host passes an array of questions, ended by key 0, and the answers are written into it.
    // Only the scale factor is known; other entries are left as they came.
    uint32_t getOptions (LV2_Options_Option* options)
    {
        const auto scaleFactorUrid = symap->map (symap->handle, LV2_UI__scaleFactor);
        const auto floatUrid = symap->map (symap->handle, LV2_ATOM__Float);;

        for (auto* opt = options; opt->key != 0; ++opt)
        {
            if (opt->context != LV2_OPTIONS_INSTANCE || opt->subject != 0 || opt->key != scaleFactorUrid)
                continue;

            if (scaleFactor.hasValue())
            {
                opt->type = floatUrid;
                opt->size = sizeof (float);
                // Points at the member itself, so the address holds only while this UI exists and
                // shows a later change of the scale.
                opt->value = &(*scaleFactor);
            }
        }

        return LV2_OPTIONS_SUCCESS;
    }

    uint32_t setOptions (const LV2_Options_Option* options)
    {
        const auto scaleFactorUrid = symap->map (symap->handle, LV2_UI__scaleFactor);
        const auto floatUrid = symap->map (symap->handle, LV2_ATOM__Float);;

        for (auto* opt = options; opt->key != 0; ++opt)
        {
            // Type and size are checked along with the key, because the value arrives as an
            // untyped pointer and is read as a float just below.
            if (opt->context != LV2_OPTIONS_INSTANCE
                || opt->subject != 0
                || opt->key != scaleFactorUrid
                || opt->type != floatUrid
                || opt->size != sizeof (float))
            {
                continue;
            }

            scaleFactor = *static_cast<const float*> (opt->value);
            updateScale();
        }

        return LV2_OPTIONS_SUCCESS;
    }

private:
    void updateScale()
    {
        editor->setScaleFactor (getScaleFactor());
        requestResize();
    }

    // The editor's size in this component's coordinates, which includes the scale: an editor of
    // 400 by 300 at a scale of 2 needs 800 by 600. It is the reverse of the conversion in
    // resized(). Empty when there is no editor.
    Rectangle<int> getSizeToContainChild() const
    {
        if (editor != nullptr)
            return getLocalArea (editor.get(), editor->getLocalBounds());

        return {};
    }

    float getScaleFactor() const noexcept
    {
        return scaleFactor.hasValue() ? *scaleFactor : 1.0f;
    }

    // Called for the editor, not for this component. Moves are ignored, and so are sizes set from
    // resized(); what remains is the editor changing its own size, for which the host has to make
    // room.
    void componentMovedOrResized (Component&, bool, bool wasResized) override
    {
        if (! hostRequestedResize && wasResized)
            requestResize();
    }

    void write (uint32_t portIndex, uint32_t bufferSize, uint32_t portProtocol, const void* data)
    {
        writeFunction (controller, portIndex, bufferSize, portProtocol, data);
    }

    // Olvanto: a parameter changed on the UI thread (in the editor, or by a state restored there) goes to
    // its control port, and the editor's gestures go to the host's touch feature, so the host's controls
    // and automation follow the plug-in. Changes the host made arrive on the audio thread and are not
    // sent back.
    uint32_t parameterPort (int parameterIndex) const
    {
        const auto& processor = plugin->getProcessor();
        return (uint32_t) PortIndices (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels())
                              .getPortIndexForParameter (parameterIndex);
    }

    void audioProcessorParameterChanged (AudioProcessor* processor, int parameterIndex, float value) override
    {
        // Changes coming from the host's ports are made on the audio thread by readPorts() and are
        // stopped here, so a value is not echoed to the host that sent it. The host's write
        // function is also meant to be called from the UI thread only.
        if (! MessageManager::getInstance()->isThisTheMessageThread())
            return;

        if (auto* param = processor->getParameters()[parameterIndex])
        {
            // The listener gets the 0 to 1 value, the port takes the plain one: 0.25 on a linear
            // range of 0 to 200 is written as 50. Protocol 0 is LV2's way of saying that the data
            // is a single float for a control port.
            const auto plain = ParameterStorage::toPlain (*param, value);
            write (parameterPort (parameterIndex), sizeof (float), 0, &plain);
        }
    }

    // Tells the host when the user takes hold of a control and lets go, which it needs to record
    // automation over a held value. The feature is optional, and without it only the values are
    // sent.
    void touch (int parameterIndex, bool grabbed)
    {
        if (touchFeature != nullptr && MessageManager::getInstance()->isThisTheMessageThread())
            touchFeature->touch (touchFeature->handle, parameterPort (parameterIndex), grabbed);
    }

    void audioProcessorParameterChangeGestureBegin (AudioProcessor*, int parameterIndex) override { touch (parameterIndex, true); }
    void audioProcessorParameterChangeGestureEnd (AudioProcessor*, int parameterIndex) override   { touch (parameterIndex, false); }
    // Has to be defined, as the base class leaves it open. Changes of state are reported by
    // LV2PluginInstance, which has its own listener.
    void audioProcessorChanged (AudioProcessor*, const ChangeDetails&) override {}

    // Asks the host for the room the editor needs, then takes that size itself, which leads on to
    // resized(). A host without the resize feature is not asked, and the window then keeps its
    // size.
    void requestResize()
    {
        if (editor == nullptr)
            return;

        const auto bounds = getSizeToContainChild();

        if (resizeFeature == nullptr)
            return;

        if (auto* fn = resizeFeature->ui_resize)
            fn (resizeFeature->handle, bounds.getWidth(), bounds.getHeight());

        setSize (bounds.getWidth(), bounds.getHeight());
        repaint();
    }

   #if JUCE_LINUX || JUCE_BSD
    // Keeps the host-driven event loop alive as long as this UI. It is declared ahead of the
    // editor, so it is still there while the editor is destroyed.
    SharedResourcePointer<HostDrivenEventLoop> messageThread;
   #endif

    LV2UI_Write_Function writeFunction;
    LV2UI_Controller controller;
    LV2PluginInstance* plugin;
    LV2UI_Widget parent;
    // May be null if the host gave no map function; findScaleFactor() allows for that.
    const LV2_URID_Map* symap = nullptr;
    const LV2UI_Resize* resizeFeature = nullptr;
    const LV2UI_Touch* touchFeature = nullptr; // Olvanto
    Optional<float> scaleFactor;
    std::unique_ptr<AudioProcessorEditor> editor;
    // True while a size is being applied from outside the editor. componentMovedOrResized() reads
    // it to tell such a change from one the editor made.
    bool hostRequestedResize = false;

    JUCE_LEAK_DETECTOR (LV2UIInstance)
};

// The UI's counterpart of lv2_descriptor(), with a single entry at index 0. A UI is refused, by
// returning null, unless the host gives both the plug-in instance and a parent window.
LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;

    static const LV2UI_Descriptor descriptor
    {
        JucePluginLV2UriUi.toRawUTF8(), // TODO some constexpr check that this is a valid URI in terms of RFC 3986
        [] (const LV2UI_Descriptor*,
            const char* pluginUri,
            const char* bundlePath,
            LV2UI_Write_Function writeFunction,
            LV2UI_Controller controller,
            LV2UI_Widget* widget,
            const LV2_Feature* const* features) -> LV2UI_Handle
        {
           #if JUCE_LINUX || JUCE_BSD
            // Taken before any component is made, so the editor is created with the host-driven
            // loop in place. This pointer ends with the function, but by then the new UI holds one
            // of its own to the same loop.
            SharedResourcePointer<HostDrivenEventLoop> messageThread;
           #endif

            // The handle that lv2_descriptor()'s first function returned, passed on by the host.
            // It is used as a pointer to the C++ object, which works only if plug-in and UI come
            // from the same library in the same process.
            auto* plugin = findMatchingFeatureData<LV2PluginInstance*> (features, LV2_INSTANCE_ACCESS_URI);

            if (plugin == nullptr)
            {
                // No instance access
                jassertfalse;
                return nullptr;
            }

            auto* parent = findMatchingFeatureData<LV2UI_Widget> (features, LV2_UI__parent);

            if (parent == nullptr)
            {
                // No parent access
                jassertfalse;
                return nullptr;
            }

            // Resize and touch may be null; their absence is dealt with where they are used.
            auto* resizeFeature = findMatchingFeatureData<const LV2UI_Resize*> (features, LV2_UI__resize);
            auto* touchFeature = findMatchingFeatureData<const LV2UI_Touch*> (features, LV2_UI__touch); // Olvanto

            const auto* symap = findMatchingFeatureData<const LV2_URID_Map*>       (features, LV2_URID__map);
            const auto scaleFactor = findScaleFactor (symap, findMatchingFeatureData<const LV2_Options_Option*> (features, LV2_OPTIONS__options));

            return new LV2UIInstance { pluginUri,
                                       bundlePath,
                                       writeFunction,
                                       controller,
                                       widget,
                                       plugin,
                                       parent,
                                       symap,
                                       resizeFeature,
                                       touchFeature,
                                       scaleFactor };
        },
        [] (LV2UI_Handle ui)
        {
           #if JUCE_LINUX || JUCE_BSD
            // Held across the deletion, so the event loop outlasts the UI's own reference and is
            // let go only after the editor is gone.
            SharedResourcePointer<HostDrivenEventLoop> messageThread;
           #endif

            JUCE_AUTORELEASEPOOL
            {
                delete static_cast<LV2UIInstance*> (ui);
            }
        },
        [] (LV2UI_Handle ui, uint32_t portIndex, uint32_t bufferSize, uint32_t format, const void* buffer)
        {
            JUCE_ASSERT_MESSAGE_THREAD
            static_cast<LV2UIInstance*> (ui)->portEvent (portIndex, bufferSize, format, buffer);
        },
        [] (const char* uri) -> const void*
        {
            const auto uriMatches = [&] (const LV2_Feature& f) { return std::strcmp (f.URI, uri) == 0; };

            // The opposite direction of the resize feature given to the constructor: here the host
            // calls the UI. The stored handle is null because one static object serves every UI,
            // and the host passes the UI's handle in the call.
            static LV2UI_Resize resize { nullptr, [] (LV2UI_Feature_Handle handle, int width, int height) -> int
            {
                JUCE_ASSERT_MESSAGE_THREAD
                return static_cast<LV2UIInstance*> (handle)->resize (width, height);
            } };

            // Returning 0 tells the host that the UI is still open and wants further idle calls.
            static LV2UI_Idle_Interface idle { [] (LV2UI_Handle handle)
            {
                static_cast<LV2UIInstance*> (handle)->idleCallback();
                return 0;
            } };

            static LV2_Options_Interface options
            {
                [] (LV2_Handle handle, LV2_Options_Option* optionsIn)
                {
                    return static_cast<LV2UIInstance*> (handle)->getOptions (optionsIn);
                },
                [] (LV2_Handle handle, const LV2_Options_Option* optionsIn)
                {
                    return static_cast<LV2UIInstance*> (handle)->setOptions (optionsIn);
                }
            };

            // We'll always define noUserResize and idle in the extension data array, but we'll
            // only declare them in the ui.ttl if the UI is actually non-resizable, or requires
            // idle callbacks.
            // Well-behaved hosts should check the ttl before trying to search the
            // extension-data array.
            static const LV2_Feature features[] { { LV2_UI__resize, &resize },
                                                  { LV2_UI__noUserResize, nullptr },
                                                  { LV2_UI__idleInterface, &idle },
                                                  { LV2_OPTIONS__interface, &options } };

            // noUserResize carries no data, so looking it up gives null, just like an unknown URI.
            const auto it = std::find_if (std::begin (features), std::end (features), uriMatches);
            return it != std::end (features) ? it->data : nullptr;
        }
    };

    return &descriptor;
}

}
}

#endif
