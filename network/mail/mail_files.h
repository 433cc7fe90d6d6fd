// Small file helpers of the mail modules: a whole file read into memory, an
// atomic whole-file replacement, the freshest copy of a user's record, and
// message numbers by key.
#pragma once

#include "core/base/user_record.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kavo {

// Reads the whole file. False when it cannot be opened or read.
bool mail_read_file(std::string_view path, std::string& out);
// Replaces the file with bytes (temporary file, flush, rename). False on any
// failure, the old file untouched.
bool mail_write_file(std::string_view path, std::string_view bytes);
bool mail_file_exists(std::string_view path);
void mail_remove_file(std::string_view path);
// Empties a line's work file in place (removes it when that fails); a file
// that is not there stays away. Removing and creating it again for every
// mail would take the work directory's lock, shared by every line, twice.
void mail_empty_file(std::string_view path);

// The freshest record of a user: a line's live copy, else user.dat. 0; 1 no
// such user. Callers that go on to change the counters hold the data lock.
int mail_user_get(int serial, USER& out);

// Message number of a message.def key.
int mail_msg(std::string_view key);
// put_msg of the key.
int mail_put_msg(std::string_view key);

} // namespace kavo
