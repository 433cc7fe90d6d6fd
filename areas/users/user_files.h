// The small per-user files beside user.dat, named after the session user's
// serial: the skip list of mnotes notes ("nte%05d.dat", 8-byte entries), the
// ignore list ("ign%05d.dat", 4-byte serials) and the signature
// ("sign%04d.txt"). The lists are read at login and written at logout,
// through a temporary file and a rename; guests share one record, so they
// get no lists of their own.
#pragma once

#include "core/base/task.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kavo {

std::string note_marks_path();
std::string ignore_path();
std::string sign_path();

void note_marks_load();
void note_marks_save();
void ignore_load();
void ignore_save();

// The stored forms of the lists (only the used entries, little-endian).
std::vector<uint8_t> note_marks_encode(std::span<const NoteRef> list);
// false when the size is not a whole number of entries or above the limit.
bool note_marks_decode(std::span<const uint8_t> bytes, std::span<NoteRef> list);
std::vector<uint8_t> ignore_encode(std::span<const int32_t> list);
bool ignore_decode(std::span<const uint8_t> bytes, std::span<int32_t> list);

// Registers the load, save and path services.
void user_files_install();

} // namespace kavo
