/*
 * Each slot publishes its chunk through an atomic pointer, which audio-side lookups load without a
 * lock. A service pass reads the wanted windows, makes or reads back the chunks they cover, then
 * moves surplus ones to the file. `lock` guards slot bookkeeping and is released around file
 * access, with `moving` reserving the slot meanwhile. Taking a chunk out has a fixed order: clear
 * the pointer, wait for the audio block under way, then save and free.
 */
#include "CaptureStore.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace vnk
{
namespace
{
constexpr size_t chunkBytes = sizeof (int16_t) * (size_t) CaptureStore::chunkSamples;

// Division truncates towards zero, so -1 would land in slot 0: callers reject or clamp negative
// positions first. Position 1,000,000 is in slot 1, which starts at 524,288.
int slotOf (int64_t pos) noexcept
{
    return (int) (pos / CaptureStore::chunkSamples);
}
} // namespace

CaptureStore::CaptureStore() : slots (new Slot[(size_t) numChunks]) {}

CaptureStore::~CaptureStore()
{
    {
        // Set under the mutex so the worker cannot miss it between testing its condition and going
        // to sleep.
        const std::lock_guard<std::mutex> g (wakeLock);
        stopping = true;
    }
    wakeUp.notify_all();
    // The worker uses the slots and the file, so it has to end before either is released.
    if (worker.joinable())
        worker.join();
    for (int i = 0; i < numChunks; ++i)
        delete[] slots[(size_t) i].data.exchange (nullptr);
    if (fd >= 0)
        ::close (fd);
}

int16_t* CaptureStore::chunkForWriting (int64_t pos) noexcept
{
    if (pos < 0 || pos >= limit)
        return nullptr;
    auto& s = slots[(size_t) slotOf (pos)];
    int16_t* p = s.data.load (std::memory_order_acquire);
    // The mark is set before the caller writes its samples; moveOut() reads it only after the
    // block has ended, so it sees marks made by that block.
    if (p != nullptr && ! s.changed.load (std::memory_order_relaxed))
        s.changed.store (true);
    return p;
}

const int16_t* CaptureStore::chunkForReading (int64_t pos) const noexcept
{
    if (pos < 0 || pos >= limit)
        return nullptr;
    // Pairs with the release stores in makeWanted() and moveOut(), so whoever sees the pointer
    // also sees the samples put there before it.
    return slots[(size_t) slotOf (pos)].data.load (std::memory_order_acquire);
}

bool CaptureStore::awaited (int64_t pos) const noexcept
{
    if (pos < 0 || pos >= limit)
        return false;
    const auto& s = slots[(size_t) slotOf (pos)];
    // `filed` stays true after a chunk is read back, so the missing pointer is what tells that it
    // is still out.
    return s.filed.load() && s.data.load() == nullptr;
}

void CaptureStore::want (int which, int64_t from, int64_t to) noexcept
{
    windows[2 * which].store (from);
    windows[2 * which + 1].store (to);
}

void CaptureStore::wake() noexcept
{
    {
        const std::lock_guard<std::mutex> g (wakeLock);
        // The flag outlasts the notification: a wake during a pass makes the next wait return at
        // once.
        woken = true;
    }
    wakeUp.notify_one();
}

void CaptureStore::setKeptChunks (int keptCount, int mostCount) noexcept
{
    kept.store (keptCount);
    most.store (mostCount);
}

// Both ends count. A window from -48,000 to 1,440,000 is clamped to start at 0 and covers slots 0
// to 2; a negative end switches the window off.
bool CaptureStore::wanted (int slot) const noexcept
{
    for (int w = 0; w < 2; ++w)
    {
        const int64_t to = windows[2 * w + 1].load();
        if (to < 0)
            continue;
        const int64_t from = std::max<int64_t> (0, windows[2 * w].load());
        if (slot >= slotOf (from) && slot <= slotOf (std::min (to, limit - 1)))
            return true;
    }
    return false;
}

void CaptureStore::waitForAudio() const noexcept
{
    // An odd count is a block under way, which may hold a pointer taken before it was cleared.
    const uint64_t e = audioEpoch.load();
    if ((e & 1) == 0)
        return;
    // Any change of the count means that block has ended. Later blocks load the cleared pointer,
    // so waiting for one block is enough, provided the pointer was cleared before this call.
    while (audioEpoch.load() == e)
        std::this_thread::sleep_for (std::chrono::microseconds (100));
}

void CaptureStore::prepareWanted()
{
    {
        const std::lock_guard<std::mutex> g (wakeLock);
        if (! worker.joinable() && ! stopping)
            worker = std::thread ([this] { run(); });
    }
    makeWanted (false);
    wake();
}

void CaptureStore::serviceNow()
{
    makeWanted (true);
    moveOut();
}

void CaptureStore::run()
{
    for (;;)
    {
        {
            std::unique_lock<std::mutex> g (wakeLock);
            // The timeout picks up windows changed without a wake within about 100 ms.
            wakeUp.wait_for (g, std::chrono::milliseconds (100), [this] { return woken || stopping; });
            if (stopping)
                return;
            woken = false;
        }
        serviceNow();
    }
}

void CaptureStore::makeWanted (bool readBack)
{
    for (int w = 0; w < 2; ++w)
    {
        const int64_t to = std::min (windows[2 * w + 1].load(), limit - 1);
        if (to < 0)
            continue;
        const int first = slotOf (std::max<int64_t> (0, windows[2 * w].load()));
        for (int slot = first; slot <= slotOf (to); ++slot)
        {
            auto& s = slots[(size_t) slot];
            std::unique_lock<std::mutex> g (lock);
            // A wanted chunk is skipped once `most` are resident; a later pass makes it after
            // moveOut() has freed room.
            if (s.moving || s.data.load() != nullptr || resident.load() >= most.load())
                continue;
            if (! s.filed.load())
            {
                // Cleared before the pointer is published, since the audio thread may mark the
                // chunk as soon as it can see it.
                s.changed.store (false);
                s.data.store (new int16_t[(size_t) chunkSamples](), std::memory_order_release);
                resident.fetch_add (1);
                continue;
            }
            if (! readBack)
                continue;

            // Read back outside the lock, so the message thread never waits for the file.
            s.moving = true;
            // With the lock released, `moving` keeps other passes from filling or evicting this
            // slot.
            g.unlock();
            auto* data = new int16_t[(size_t) chunkSamples];
            const bool read = readChunk (slot, data);
            if (! read)
                std::fill (data, data + chunkSamples, (int16_t) 0);
            g.lock();
            s.changed.store (! read); // what could not be read is silence from now on, saved as such
            s.data.store (data, std::memory_order_release);
            resident.fetch_add (1);
            s.moving = false;
        }
    }
}

void CaptureStore::moveOut()
{
    std::unique_lock<std::mutex> g (lock);
    if (resident.load() <= kept.load() || fileFailed.load())
        return;

    // The chunks no one wants, farthest from the playhead first.
    const int64_t here = std::max<int64_t> (0, windows[0].load());
    std::vector<int> candidates;
    for (int slot = 0; slot < numChunks; ++slot)
        if (! slots[(size_t) slot].moving && slots[(size_t) slot].data.load() != nullptr && ! wanted (slot))
            candidates.push_back (slot);
    // Measured from the chunk's first sample to the start of window 0. With that at 1,000,000,
    // slot 5 (1,621,440 away) goes before slot 0 (1,000,000 away).
    const auto distance = [here] (int slot) { return std::abs ((int64_t) slot * chunkSamples - here); };
    std::sort (candidates.begin(), candidates.end(), [&] (int a, int b) { return distance (a) > distance (b); });

    for (const int slot : candidates)
    {
        if (resident.load() <= kept.load())
            break;
        auto& s = slots[(size_t) slot];
        // The lock was released while earlier candidates were saved, so the windows may have moved
        // and this chunk may be wanted by now.
        if (s.moving || s.data.load() == nullptr || wanted (slot))
            continue;
        s.moving = true;
        g.unlock();

        int16_t* data = s.data.exchange (nullptr);
        waitForAudio(); // from here on no block can write to it
        // An unchanged chunk needs no write: either its file copy is still current, or it was
        // never filed and holds only the zeros it was made with, which makeWanted() can make
        // again.
        const bool saved = ! s.changed.exchange (false) || writeChunk (slot, data);

        g.lock();
        if (! saved)
        {
            // The file cannot take it: it stays in memory, and nothing more moves out.
            s.changed.store (true);
            s.data.store (data, std::memory_order_release);
            s.moving = false;
            fileFailed.store (true);
            return;
        }
        delete[] data;
        resident.fetch_sub (1);
        s.moving = false;
    }
}

bool CaptureStore::openFile()
{
    if (fd >= 0)
        return true;
    const char* dir = std::getenv ("TMPDIR");
    std::string path = std::string (dir != nullptr && *dir != 0 ? dir : "/tmp") + "/olvanto-capture-XXXXXX";
    // mkstemp fills in the X characters in place, so the unlink below uses the name actually
    // created.
    fd = ::mkstemp (path.data());
    if (fd < 0)
        return false;
    ::unlink (path.c_str()); // gone from the folder now; the space is freed when the store closes it
    return true;
}

bool CaptureStore::writeChunk (int slot, const int16_t* data)
{
    const std::lock_guard<std::mutex> g (fileLock);
    if (! openFile())
        return false;
    const auto* bytes = reinterpret_cast<const char*> (data);
    for (size_t done = 0; done < chunkBytes;)
    {
        // Each slot has a fixed place in the file: slot 3 starts at byte 3,145,728. A short write
        // resumes at `done`, and an interrupted one is retried.
        const auto n = ::pwrite (fd, bytes + done, chunkBytes - done, (off_t) ((size_t) slot * chunkBytes + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t) n;
    }
    // Set only after the whole chunk is written, since makeWanted() takes it as leave to read the
    // slot back.
    slots[(size_t) slot].filed.store (true);
    return true;
}

bool CaptureStore::readChunk (int slot, int16_t* data)
{
    const std::lock_guard<std::mutex> g (fileLock);
    if (fd < 0)
        return false;
    auto* bytes = reinterpret_cast<char*> (data);
    for (size_t done = 0; done < chunkBytes;)
    {
        const auto n = ::pread (fd, bytes + done, chunkBytes - done, (off_t) ((size_t) slot * chunkBytes + done));
        if (n < 0 && errno == EINTR)
            continue;
        // End of file counts as failure too. The buffer may then be partly filled, and
        // makeWanted() overwrites it with silence.
        if (n <= 0)
            return false;
        done += (size_t) n;
    }
    return true;
}
} // namespace vnk
