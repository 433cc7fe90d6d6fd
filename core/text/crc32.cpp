// CRC-32 by a 256-entry table, least significant bit first.
#include "core/text/crc32.h"

#include <array>

namespace kavo {

namespace {
constexpr std::array<uint32_t, 256> build_table()
{
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        t[i] = crc;
    }
    return t;
}

// Filled at compile time, so it is ready before any code runs, static initialisers included.
constexpr std::array<uint32_t, 256> table = build_table();
} // namespace

uint32_t crc32_update(uint32_t crc, std::string_view data)
{
    // Undoes the final inversion of the previous call, so a record may be fed in pieces; a start
    // of 0 becomes 0xFFFFFFFF here.
    crc = ~crc;
    for (const char c : data)
        crc = table[(crc ^ static_cast<uint8_t>(c)) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

} // namespace kavo
