#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The captured input by timeline position, in chunks of 16-bit samples: the chunks near the playhead
// and the playback position are kept in memory, the others move to a temporary file, read back when
// they are wanted again. The audio thread only reads and writes chunks in memory through their
// pointers and never waits: where a chunk is not in memory its samples are silence and nothing is
// written there. Making, reading back and moving out chunks is the message thread's (making only) and
// a background thread's work. The file is made when the first chunk moves out, is removed from its
// folder at once (it disappears with the store, also when the program ends abruptly), and is closed
// when the store goes.
namespace vnk
{
class CaptureStore
{
public:
    static constexpr int chunkSamples = 1 << 19;                         // 1 MiB of samples
    static constexpr int numChunks = 2048;                               // 3 h 6 min at 48 kHz
    static constexpr int64_t limit = (int64_t) chunkSamples * numChunks; // 2^30 samples
    static constexpr int keptChunks = 48, mostChunks = 96;               // in memory: usually, at most

    CaptureStore();
    ~CaptureStore();

    // [audio thread] Brackets every use of chunk pointers, so a chunk taken out of memory is freed only
    // once no block can still hold its pointer.
    void enterAudio() noexcept { audioEpoch.fetch_add (1); }
    void leaveAudio() noexcept { audioEpoch.fetch_add (1); }

    // [audio thread] The chunk holding timeline sample `pos` if it is in memory, else nullptr. A chunk
    // written to is marked as changed.
    int16_t* chunkForWriting (int64_t pos) noexcept;
    const int16_t* chunkForReading (int64_t pos) const noexcept;
    // Whether the chunk at `pos` is in the file and not yet back in memory.
    bool awaited (int64_t pos) const noexcept;

    // [any thread] The stretches that must be in memory: around the host's playhead and around the
    // internal playback's position (-1: none). `wake` asks the background thread to see to them now.
    void want (int which, int64_t from, int64_t to) noexcept;
    void wake() noexcept;

    // [message thread] Makes the wanted chunks that were never moved out (no file access), and
    // starts the background thread the first time.
    void prepareWanted();

    // One pass of the background thread's work, on the calling thread: wanted chunks made or read
    // back, others moved out while more than keptChunks are in memory. Tests call it directly.
    void serviceNow();

    // How many chunks are in memory, and whether chunk `slot` is.
    int chunksInMemory() const noexcept { return resident.load(); }
    bool inMemory (int slot) const noexcept { return slots[(size_t) slot].data.load() != nullptr; }
    // False once the file could not be made or written: chunks then stay in memory up to mostChunks.
    bool fileWorks() const noexcept { return ! fileFailed.load(); }
    // Tests: fewer chunks kept in memory, so material moves in a short run.
    void setKeptChunks (int kept, int most) noexcept;

private:
    struct Slot
    {
        std::atomic<int16_t*> data { nullptr };
        std::atomic<bool> changed { false }; // written since it was last read back or made
        std::atomic<bool> filed { false };   // a copy is in the file
        bool moving = false;                 // the background thread is moving it (guarded by `lock`)
    };
    std::unique_ptr<Slot[]> slots;
    std::atomic<int> resident { 0 };
    std::atomic<uint64_t> audioEpoch { 0 };
    std::atomic<int64_t> windows[4] { { -1 }, { -1 }, { -1 }, { -1 } }; // [from, to] of each of two
    std::atomic<int> kept { keptChunks }, most { mostChunks };
    std::atomic<bool> fileFailed { false };

    std::mutex lock; // slot bookkeeping between the message and the background thread
    std::mutex fileLock;
    int fd = -1;

    std::thread worker;
    std::mutex wakeLock;
    std::condition_variable wakeUp;
    bool woken = false, stopping = false;

    bool wanted (int slot) const noexcept;
    void waitForAudio() const noexcept;
    bool openFile();
    bool writeChunk (int slot, const int16_t* data);
    bool readChunk (int slot, int16_t* data);
    void makeWanted (bool readBack);
    void moveOut();
    void run();
};
} // namespace vnk
