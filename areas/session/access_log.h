// The access log: one 48-byte LOG record per session, in numbered files
// "log_%04ld.dat" (1000 records each) in the journal area's directory. The
// session's record is made at login and completed at logout; the journal
// area lists the records (with details for privileged viewers) and finds a
// user's sessions.
#pragma once

#include "areas/tree/area_record.h"
#include "core/base/log_record.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace kavo {

constexpr int log_per_file = 1000;
constexpr std::size_t log_size = 48;

// The number the next session gets.
extern long log_next;

// The stored form (packed little-endian; the record type mirrors it).
void log_encode(const LOG& r, std::span<uint8_t, log_size> out);
void log_decode(std::span<const uint8_t, log_size> in, LOG& r);

// Start-up of the journal area: slots, old file names, the range of log
// numbers found in the files.
void log_setup(BDATA* area);
// The journal area given to log_setup (nullptr before).
BDATA* journal_area();

// Makes the session's record (TASK.log) at login and writes it; pwfail is
// the count of wrong passwords typed since the user's last login.
void log_login(int pwfail);
// Completes the session's record with the logout time and reason.
void log_logout(int reason);
// Message endtime with this session's time and the time now.
void log_endtime();

// Record n: 0; 1 when its file does not exist (or cannot be read there).
int log_get(long n, LOG* out);
// Path of the file holding record n / of a name in the journal directory,
// in TASK.path.
std::string_view log_filename(long n);
std::string_view log_path(std::string_view name);

// One line of the listing for the viewer of the current line (nothing for
// an empty record). 0 printed or skipped; 1 the caller stopped (or the
// session's output file failed).
int log_print(const LOG& rec, int mode);
// Lists records from..to (either direction, both ends included). 0; 1 when
// stopped and mode is above 0.
int log_listrange(int mode, long from, long to);
// The log command: the journal's listing when the caller may read it
// (0), else message denied (1).
int log_command(const char* arg);

// The journal area's slots.
int log_info(BDATA* area);
void log_help(BDATA* area);
int log_read(BDATA* area, const char* arg);
void log_list(BDATA* area, const char* arg);
void log_find(BDATA* area, const char* arg);
int log_nop(BDATA* area, const char* arg);

// Forgets the journal area and the numbering (tests).
void log_reset();

} // namespace kavo
