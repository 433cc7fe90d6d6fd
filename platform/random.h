// Random numbers from the kernel's cryptographically strong source, for
// session numbers and keys and for generated passwords.
#pragma once

#include <cstdint>
#include <span>

namespace kavo {

// Fills buf with random bytes. The kernel source does not fail once the
// system is up; if it ever does, the host stops rather than hand out
// guessable numbers.
void random_bytes(std::span<uint8_t> buf);

uint32_t random_u32();

// A number in 0 .. n-1, every value equally likely; 0 when n is 0.
uint32_t random_below(uint32_t n);

} // namespace kavo
