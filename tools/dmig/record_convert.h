// The record conversions of the data converters: one 1.3x record in, one
// record of the current format out. Pure functions on bytes.
#pragma once

#include "core/base/user_record.h"
#include "network/velk/host_record.h"
#include "tools/dmig/old_records.h"

#include <cstdint>
#include <span>

namespace kavo {

// An old neighbour record as a HOST record: every field carried to its new
// place, strings cut to their new width and terminated, the version set,
// everything else zero.
void host_convert(std::span<const uint8_t, oldhost_size> old_rec, std::span<uint8_t, host_size> out);

// An old user record as a USER record: the head, the settings and the pool
// and board marks carried over, the version set, everything else zero. The password stays as
// the old file has it; the host seals clear passwords when it loads the file.
void user_convert(std::span<const uint8_t, olduser_size> old_rec, std::span<uint8_t, user_size> out);

// The 16-bit value at offset of a record (little-endian).
uint16_t record_u16_at(std::span<const uint8_t> rec, std::size_t offset);

} // namespace kavo
