// Index arithmetic of the byte rings of a line record (input ring, telnet
// output ring): indexes advance modulo the size and one slot is always kept
// free, so equal indexes mean empty.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kavo {

template <std::size_t N>
struct RingRef {
    std::array<uint8_t, N>& buf;
    int& rd;
    int& wr;

    static constexpr int size = static_cast<int>(N);
    int count() const { return (wr - rd + size) % size; }
    int room() const { return size - 1 - count(); }
    bool empty() const { return rd == wr; }
    void clear() { rd = wr = 0; }
    void push(uint8_t c)
    {
        buf[static_cast<std::size_t>(wr)] = c;
        wr = (wr + 1) % size;
    }
    uint8_t pop()
    {
        uint8_t c = buf[static_cast<std::size_t>(rd)];
        rd = (rd + 1) % size;
        return c;
    }
    // The first contiguous run of waiting bytes.
    const uint8_t* front() const { return buf.data() + rd; }
    int front_len() const { return wr >= rd ? wr - rd : size - rd; }
    void drop(int n) { rd = (rd + n) % size; }
};

template <std::size_t N>
RingRef<N> ring(std::array<uint8_t, N>& buf, int& rd, int& wr)
{
    return {buf, rd, wr};
}

} // namespace kavo
