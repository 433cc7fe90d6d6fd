// The chat ring of a line: the 100 lines of 512 bytes in the line record
// through which other lines pass what is said in a room. Writers on other
// lines and the owner's reads take the data lock; at most 99 lines wait,
// the oldest giving way to the newest.
#pragma once

#include "core/base/task.h"

#include <string>
#include <string_view>
#include <vector>

namespace kavo {

constexpr int voice_ring_lines = 100;
constexpr std::size_t voice_piece_max = 510;

// Appends text to t's ring, one entry per "\n"-ended piece (a piece longer
// than 510 bytes is cut at a character boundary). The caller holds the data
// lock. Pure: no wake-up.
void voice_ring_put(TASK& t, std::string_view text);

// voice_ring_put under the data lock, then wakes t's input wait.
void voice_send(TASK& t, std::string_view text);

// Takes every waiting line out of the current line's ring, oldest first,
// under the data lock.
std::vector<std::string> voice_ring_take(TASK& t);

// True when t's ring holds a line (under the data lock).
bool voice_ring_pending(TASK& t);

// Empties t's ring (under the data lock).
void voice_ring_clear(TASK& t);

// Copies the newest `count` waiting lines without taking them: newest
// first when newest_first, else oldest of them first.
std::vector<std::string> voice_ring_peek(TASK& t, int count, bool newest_first);

} // namespace kavo
