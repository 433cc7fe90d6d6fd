// CRC-16 (polynomial 0x1021) by a 256-entry table, most significant bit first.
#include "core/text/crc16.h"

#include <array>

namespace kavo {

namespace {
// Computes a CRC one byte at a time from a table built at compile time. crc16_update is the bare
// step, crc16 adds the start value and the inversion, and crc16_put and crc16_check both rely on
// crc16, so a stored value matches when it is checked. The text overloads view the same bytes and
// forward.
constexpr std::array<uint16_t, 256> build_table()
{
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i << 8;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        t[i] = static_cast<uint16_t>(crc);
    }
    return t;
}

constexpr std::array<uint16_t, 256> table = build_table();

std::span<const uint8_t> bytes_of(std::string_view s)
{
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
} // namespace

uint16_t crc16_update(uint16_t crc, std::span<const uint8_t> data)
{
    // Data may be fed in pieces, passing each result on as the next crc.
    for (uint8_t b : data)
        crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ b) & 0xFF]);
    return crc;
}

uint16_t crc16_update(uint16_t crc, std::string_view data)
{
    return crc16_update(crc, bytes_of(data));
}

uint16_t crc16(std::span<const uint8_t> data)
{
    // Empty data gives 0.
    return static_cast<uint16_t>(crc16_update(0xFFFF, data) ^ 0xFFFF);
}

uint16_t crc16(std::string_view data)
{
    return crc16(bytes_of(data));
}

int crc16_put(std::span<uint8_t> buf, std::size_t n)
{
    // Testing n first keeps the unsigned subtraction from wrapping.
    if (n > buf.size() || buf.size() - n < 2)
        return 1;
    uint16_t crc = crc16(buf.first(n));
    buf[n] = static_cast<uint8_t>(crc >> 8);
    buf[n + 1] = static_cast<uint8_t>(crc & 0xFF);
    return 0;
}

int crc16_put(std::span<char> buf, std::size_t n)
{
    return crc16_put(std::span<uint8_t>(reinterpret_cast<uint8_t*>(buf.data()), buf.size()), n);
}

int crc16_check(std::span<const uint8_t> buf, std::size_t n)
{
    if (n > buf.size() || buf.size() - n < 2)
        return 1;
    uint16_t crc = crc16(buf.first(n));
    return (buf[n] == (crc >> 8) && buf[n + 1] == (crc & 0xFF)) ? 0 : 1;
}

int crc16_check(std::string_view buf, std::size_t n)
{
    return crc16_check(bytes_of(buf), n);
}

} // namespace kavo
