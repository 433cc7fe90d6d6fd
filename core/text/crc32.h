// CRC-32 (the common one: polynomial 0x04C11DB7 reflected, start and final
// inversion 0xFFFFFFFF) that tells a whole record of the mail journal from
// one cut short or overwritten.
#pragma once

#include <cstdint>
#include <string_view>

namespace kavo {

// Continues crc over the bytes; start from 0 (check value of "123456789":
// 0xCBF43926).
uint32_t crc32_update(uint32_t crc, std::string_view data);

} // namespace kavo
