// The fixed-record codec: little-endian integer fields and fixed character
// fields at pinned byte offsets of a stored record. Every stored record
// (index records, area records, time tables) is turned into its bytes and
// back through these, never through a struct's memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace kavo {

// The integer v as sizeof(T) little-endian bytes at out[off].
template <class T>
void put_le(std::span<uint8_t> out, std::size_t off, T v)
{
    static_assert(std::is_integral_v<T>);
    auto u = static_cast<std::make_unsigned_t<T>>(v);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out[off + i] = static_cast<uint8_t>((u >> (8 * i)) & 0xFF);
}

// The integer of sizeof(T) little-endian bytes at in[off].
template <class T>
T get_le(std::span<const uint8_t> in, std::size_t off)
{
    static_assert(std::is_integral_v<T>);
    using U = std::make_unsigned_t<T>;
    U u = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        u = static_cast<U>(u | (static_cast<U>(in[off + i]) << (8 * i)));
    return static_cast<T>(u);
}

inline void put_le32(std::span<uint8_t> out, std::size_t off, uint32_t v) { put_le<uint32_t>(out, off, v); }
inline uint32_t get_le32(std::span<const uint8_t> in, std::size_t off) { return get_le<uint32_t>(in, off); }

// Field writers over one record's bytes.
class RecordPut {
public:
    explicit RecordPut(std::span<uint8_t> b) : b_(b) {}
    void u8(std::size_t off, uint8_t v) { b_[off] = v; }
    void i16(std::size_t off, int16_t v) { put_le(b_, off, v); }
    void u16(std::size_t off, uint16_t v) { put_le(b_, off, v); }
    void i32(std::size_t off, int32_t v) { put_le(b_, off, v); }
    void u32(std::size_t off, uint32_t v) { put_le(b_, off, v); }
    template <std::size_t N>
    void chars(std::size_t off, const std::array<char, N>& a)
    {
        std::memcpy(b_.subspan(off, N).data(), a.data(), N);
    }

private:
    std::span<uint8_t> b_;
};

// Field readers over one record's bytes.
class RecordGet {
public:
    explicit RecordGet(std::span<const uint8_t> b) : b_(b) {}
    uint8_t u8(std::size_t off) const { return b_[off]; }
    int16_t i16(std::size_t off) const { return get_le<int16_t>(b_, off); }
    uint16_t u16(std::size_t off) const { return get_le<uint16_t>(b_, off); }
    int32_t i32(std::size_t off) const { return get_le<int32_t>(b_, off); }
    uint32_t u32(std::size_t off) const { return get_le<uint32_t>(b_, off); }
    template <std::size_t N>
    void chars(std::size_t off, std::array<char, N>& a) const
    {
        std::memcpy(a.data(), b_.subspan(off, N).data(), N);
    }

private:
    std::span<const uint8_t> b_;
};

} // namespace kavo
