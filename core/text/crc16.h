// CRC-16 that guards mail records and transfer blocks: polynomial 0x1021,
// start 0xFFFF, not reflected, result inverted; stored after the data it
// covers, high byte first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kavo {

// The CRC of the bytes (check value of "123456789": 0xD64E).
uint16_t crc16(std::span<const uint8_t> data);
uint16_t crc16(std::string_view data);

// Continues crc over the bytes with the same table, no start value and no
// inversion (from 0 this is the X-modem CRC, check value 0x31C3).
uint16_t crc16_update(uint16_t crc, std::span<const uint8_t> data);
uint16_t crc16_update(uint16_t crc, std::string_view data);

// Stores the CRC of the first n bytes at buf[n] (high) and buf[n + 1] (low).
// 0, or 1 when buf has no room for it.
int crc16_put(std::span<uint8_t> buf, std::size_t n);
int crc16_put(std::span<char> buf, std::size_t n);

// 0 when buf[n], buf[n + 1] hold the CRC of the first n bytes, else 1
// (also when buf is shorter than n + 2).
int crc16_check(std::span<const uint8_t> buf, std::size_t n);
int crc16_check(std::string_view buf, std::size_t n);

} // namespace kavo
