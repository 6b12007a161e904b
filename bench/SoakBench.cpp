// Soak: ten minutes of a sung phrase through the processor at 48 kHz in 128-sample blocks while
// another thread edits, splits, undoes and redoes the note map and saves the state, as a user working
// in the editor and a host saving the session would. Reports the worst single block against the
// block's real-time budget. A second soak does the same while the other thread drags notes across
// semitones over a full session of 8000 notes, one note, a rubber band's worth or all of them at once.
//
// A shared, virtualised machine stalls any thread now and then for milliseconds, whatever it runs. The
// session is therefore played three times: a block slow in every run is slow because of the processor
// (or its lock), while one slow in a single run met the machine. Both figures are reported.
#include "Session.h"
#include "host/Host.h"
#include "processor/TuneProcessor.h"
#include "support/Voice.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include <sys/resource.h>
#include <time.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 128;
// OLVANTO_SOAK_MINUTES shortens (or lengthens) each run, e.g. for a quick check after a change.
const double minutes = std::getenv ("OLVANTO_SOAK_MINUTES") != nullptr
                           ? std::max (0.1, std::atof (std::getenv ("OLVANTO_SOAK_MINUTES")))
                           : 10.0;
constexpr int runs = 3;

// CPU time this thread has used, in microseconds.
double threadCpuMicros()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return 1e6 * (double) ts.tv_sec + 1e-3 * (double) ts.tv_nsec;
}

long pageFaults()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// Splits note `key` in two halves, as the map view's split tool does.
vnk::NoteMap::MapTransform splitInHalf (int64_t key)
{
    return [key] (std::vector<vnk::TuneNote>& m) {
        const int i = vnk::NoteMap::findNote (m, key);
        if (i < 0 || m[(size_t) i].end - m[(size_t) i].start < 4800)
            return false;
        auto second = m[(size_t) i];
        second.id = 0; // a new note
        second.start = (m[(size_t) i].start + m[(size_t) i].end) / 2;
        second.split = 1;
        m[(size_t) i].end = second.start;
        m.insert (m.begin() + i + 1, second);
        return true;
    };
}

// What the editor's thread does at one of its steps, a few milliseconds apart; false when there was
// nothing to act on.
using Editing = std::function<bool (TuneProcessor&, int step)>;

// A user working note by note: notes set to manual and fine-tuned, edits undone and redone, notes split.
Editing mixedEdits()
{
    auto known = std::make_shared<std::vector<vnk::TuneNote>>(); // the map as last copied: the notes to edit next
    return [known] (TuneProcessor& proc, int step) {
        if (step % 64 == 0 || known->empty())
            *known = proc.noteMap().notes();
        if (known->empty())
            return false;
        const int64_t key = (*known)[(size_t) step % known->size()].id;
        switch (step % 6)
        {
            case 0:
                proc.noteMap().editNote (key, [] (vnk::TuneNote& n) {
                    n.state = vnk::TuneNote::manual;
                    n.manualTarget = 6000.0f;
                });
                break;
            case 1: proc.noteMap().editNote (key, [] (vnk::TuneNote& n) { n.fine += 5.0f; }); break;
            case 2: proc.noteMap().undo(); break;
            case 3: proc.noteMap().redo(); break;
            case 4: proc.noteMap().editMap (splitInHalf (key)); break; // the map view's split, undone next
            default: proc.noteMap().undo(); break;
        }
        return true;
    };
}

// A user dragging notes of a full session across semitones, as the map view does it: at the press
// each note's starting semitone is looked up; then every mouse event moves the notes to the next
// semitone (up four and back) with editNote, or editNotes for a group; the drag is undone at the end.
// The drags take turns at one note, a rubber band's 400 notes and the whole map.
Editing noteDrags()
{
    struct Drag
    {
        std::vector<int64_t> keys;
        std::vector<std::pair<int64_t, float>> origins;
    };
    auto drag = std::make_shared<Drag>();
    return [drag] (TuneProcessor& proc, int step) {
        constexpr int eventsPerDrag = 50;
        const int event = step % eventsPerDrag, number = step / eventsPerDrag;
        if (event == 0)
        {
            const auto notes = proc.noteMap().notes();
            if (notes.empty())
                return false;
            const size_t sizes[] = { 1, 400, 8000 };
            const size_t count = std::min (notes.size(), sizes[number % 3]);
            const size_t first = ((size_t) number * 997) % notes.size();
            drag->keys.clear();
            drag->origins.clear();
            for (size_t i = 0; i < count; ++i)
                drag->keys.push_back (notes[(first + i) % notes.size()].id);
            std::sort (drag->keys.begin(), drag->keys.end());
            vnk::TuneNote n;
            for (const auto key : drag->keys)
                if (proc.noteMap().noteById (key, n))
                {
                    const float target = n.state == vnk::TuneNote::manual      ? n.manualTarget
                                         : n.state == vnk::TuneNote::automatic ? n.autoTarget
                                                                               : 0.0f;
                    drag->origins.emplace_back (
                        n.id, target > 0.0f && target + n.fine > 0.0f ? target : 100.0f * std::round (n.sung / 100.0f));
                }
            return true;
        }
        if (event == eventsPerDrag - 1)
        {
            proc.noteMap().undo();
            return true;
        }
        const int path[] = { 1, 2, 3, 4, 3, 2, 1, 0 };
        const float shift = 100.0f * (float) path[event % 8];
        const auto& origins = drag->origins;
        const vnk::NoteMap::NoteChange change = [&origins, shift] (vnk::TuneNote& n) {
            const auto i = std::lower_bound (origins.begin(), origins.end(), std::make_pair (n.id, -1.0e30f));
            if (i != origins.end() && i->first == n.id)
            {
                n.state = vnk::TuneNote::manual;
                n.manualTarget = 100.0f * std::round (i->second / 100.0f) + shift;
            }
        };
        if (drag->keys.size() == 1)
            proc.noteMap().editNote (drag->keys.front(), change);
        else
            proc.noteMap().editNotes (drag->keys, change);
        return true;
    };
}

struct Run
{
    std::vector<double> micros; // wall time of every block, in order
    double worst = 0.0, cpuOfWorst = 0.0;
    long pageFaults = 0, edits = 0;
    double longestEdit = 0.0;
    size_t notes = 0;
};

// One session: a fresh processor (with the full session's 8000 notes in its map when `session` is
// set), the editor's thread, and the audio thread timing every block.
Run soak (const std::vector<float>& voice, const Editing& edit, bool session)
{
    auto proc = std::make_unique<TuneProcessor>();
    olvanto::host::PlayHead head;
    head.isPlaying = true;
    olvanto::host::setUpInsert (*proc, head, 2, rate, block);
    proc->prepareToPlay (rate, block);
    if (session)
        olvanto::bench::fillSession (*proc);

    // the editor's thread: edits every few milliseconds, the processor's 200 ms timer, and now and
    // then the host saving the session
    std::atomic<bool> done { false };
    std::atomic<long> edits { 0 };
    double longestEdit = 0.0; // the longest an edit can have held the map's lock
    std::thread editor ([&] {
        juce::MemoryBlock saved;
        for (int step = 0; ! done.load(); ++step)
        {
            const auto t0 = std::chrono::steady_clock::now();
            if (edit (*proc, step))
            {
                const auto t1 = std::chrono::steady_clock::now();
                longestEdit = std::max (longestEdit, std::chrono::duration<double, std::micro> (t1 - t0).count());
                ++edits;
            }
            if (step % 40 == 0)
                proc->timerCallback();
            if (step % 200 == 0)
                proc->getStateInformation (saved);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });

    juce::AudioBuffer<float> buf (2, block);
    juce::MidiBuffer midi;
    const auto totalBlocks = (int64_t) (minutes * 60.0 * rate / block);
    Run run;
    run.micros.reserve ((size_t) totalBlocks);
    const long faultsBefore = pageFaults();
    int64_t src = 0;
    for (int64_t b = 0; b < totalBlocks; ++b)
    {
        for (int i = 0; i < block; ++i, ++src)
        {
            const float v = voice[(size_t) (src % (int64_t) voice.size())];
            buf.setSample (0, i, v);
            buf.setSample (1, i, v);
        }
        head.timeInSamples = b * block;
        const auto t0 = std::chrono::steady_clock::now();
        const auto c0 = threadCpuMicros();
        proc->processBlock (buf, midi);
        const auto c1 = threadCpuMicros();
        const auto t1 = std::chrono::steady_clock::now();
        const double wall = std::chrono::duration<double, std::micro> (t1 - t0).count();
        run.micros.push_back (wall);
        if (wall > run.worst)
            run.worst = wall, run.cpuOfWorst = c1 - c0; // far below `wall`: the block waited, not worked
    }
    run.pageFaults = pageFaults() - faultsBefore;
    done = true;
    editor.join();
    run.edits = edits.load();
    run.longestEdit = longestEdit;
    run.notes = (size_t) proc->noteMap().mapCounts().notes;
    return run;
}

void soakReport (benchmark::State& state, const std::function<Editing()>& editing, bool session)
{
    using namespace olvanto::test;

    // a 20-second phrase looped: notes off the scale with vibrato, scoops, breaths
    const auto voice = VoiceMaker (rate, 3)
                           .vowel (Vowel::a)
                           .silence (0.3)
                           .vibrato (30.0)
                           .note (1.2, 5730.0)
                           .glide (0.15, 5730.0, 5915.0)
                           .note (1.0, 5915.0)
                           .breath (0.4, -45.0)
                           .vibrato (45.0)
                           .note (1.5, 6020.0)
                           .glide (0.2, 6020.0, 6180.0)
                           .note (1.2, 6180.0)
                           .silence (0.5)
                           .vowel (Vowel::o)
                           .note (2.0, 5890.0)
                           .breath (0.3, -45.0)
                           .vibrato (20.0)
                           .note (1.0, 5745.0)
                           .glide (0.3, 5745.0, 6440.0)
                           .note (1.5, 6440.0)
                           .silence (0.6)
                           .vowel (Vowel::e)
                           .note (2.5, 6315.0)
                           .glide (0.25, 6315.0, 6120.0)
                           .note (2.0, 6120.0)
                           .breath (0.5, -45.0)
                           .note (2.0, 5915.0)
                           .silence (0.6)
                           .build()
                           .samples;
    const double budget = 1e6 * block / rate;

    for (auto _ : state)
    {
        std::vector<Run> all;
        for (int r = 0; r < runs; ++r)
            all.push_back (soak (voice, editing(), session));

        // every block's fastest run: what the processor itself needs for that block
        std::vector<double> fastest = all[0].micros;
        for (const auto& run : all)
            for (size_t b = 0; b < fastest.size(); ++b)
                fastest[b] = std::min (fastest[b], run.micros[b]);
        const auto worstRun = std::max_element (all.begin(), all.end(),
                                                [] (const Run& a, const Run& b) { return a.worst < b.worst; });
        long over = 0, faults = 0, edits = 0;
        double longestEdit = 0.0;
        for (const auto& run : all)
        {
            over += std::count_if (run.micros.begin(), run.micros.end(), [budget] (double us) { return us > budget; });
            faults += run.pageFaults;
            edits += run.edits;
            longestEdit = std::max (longestEdit, run.longestEdit);
        }
        std::sort (fastest.begin(), fastest.end());
        auto sorted = worstRun->micros;
        std::sort (sorted.begin(), sorted.end());

        state.counters["budget_us"] = budget;
        state.counters["worst_us"] = worstRun->worst;
        state.counters["cpu_of_worst_us"] = worstRun->cpuOfWorst;
        state.counters["over_budget_blocks"] = (double) over;
        state.counters["every_run_worst_us"] = fastest.back();
        state.counters["every_run_worst_of_budget_%"] = 100.0 * fastest.back() / budget;
        state.counters["p99.9_us"] = sorted[(size_t) (0.999 * (double) (sorted.size() - 1))];
        state.counters["median_us"] = sorted[sorted.size() / 2];
        state.counters["page_faults"] = (double) faults;
        state.counters["edits"] = (double) edits;
        state.counters["longest_edit_us"] = longestEdit;
        state.counters["notes"] = (double) worstRun->notes;
    }
}

void BM_SoakWorstBlock (benchmark::State& state)
{
    soakReport (state, mixedEdits, false);
}

// The same while the editor's thread drags notes over a full 8000-note session.
void BM_SoakWhileDragging (benchmark::State& state)
{
    soakReport (state, noteDrags, true);
}
} // namespace

BENCHMARK (BM_SoakWorstBlock)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
BENCHMARK (BM_SoakWhileDragging)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
