#pragma once

#include <array>
#include <cstddef>

namespace vnk
{

// A double-ended queue of fixed capacity for the audio thread: storage lives inside the object, so
// pushing never allocates. Pushing onto a full ring drops the oldest element, which is what the
// engine's histories want (they only ever look a bounded distance back).
template <typename T, std::size_t Capacity>
class FixedRing
{
    static_assert ((Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

public:
    std::size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    static constexpr std::size_t capacity() noexcept { return Capacity; }
    bool full() const noexcept { return count == Capacity; }

    void clear() noexcept
    {
        head = 0;
        count = 0;
    }

    T& operator[] (std::size_t i) noexcept { return items[(head + i) & (Capacity - 1)]; }
    const T& operator[] (std::size_t i) const noexcept { return items[(head + i) & (Capacity - 1)]; }

    T& front() noexcept { return (*this)[0]; }
    T& back() noexcept { return (*this)[count - 1]; }
    const T& front() const noexcept { return (*this)[0]; }
    const T& back() const noexcept { return (*this)[count - 1]; }

    // Returns false when the oldest element had to be dropped to make room.
    bool push_back (const T& v) noexcept
    {
        const bool dropped = full();
        if (dropped)
            pop_front();
        items[(head + count) & (Capacity - 1)] = v;
        ++count;
        return ! dropped;
    }

    void pop_front() noexcept
    {
        if (count == 0)
            return;
        head = (head + 1) & (Capacity - 1);
        --count;
    }

    void pop_back() noexcept
    {
        if (count > 0)
            --count;
    }

private:
    std::array<T, Capacity> items {};
    std::size_t head = 0, count = 0;
};

} // namespace vnk
