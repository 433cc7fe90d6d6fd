// Profiles (system area 1): each user's short self-introduction, at most
// 1023 bytes, kept in prof.dat as one 1024-byte block per user slot. Written
// with the line editor or as answers to the site's questionnaire, shown by
// the area, the profileit command, the readers and the web.
#pragma once

#include "areas/tree/area_record.h"

#include <array>
#include <string>
#include <string_view>

namespace kavo {

struct WWWCONN;

constexpr std::size_t prof_block = 1024;
constexpr std::size_t prof_text_max = prof_block - 1;
using ProfBlock = std::array<char, prof_block>;

// Start-up: slots; creates prof.dat or extends it to user_slots blocks
// (fatal errors 6 and 8; existing blocks are never touched).
void prof_init(BDATA* area);
// Path of prof.dat.
std::string prof_path();
// The block of a live user. 0; 1 no such user (message user_nosuch) or
// the file cannot be read (error 4).
int prof_get(int serial, ProfBlock& block);
// Writes the block of a live user. 0; 1 no such user, open failure (error
// 5) or write failure (error 8).
int prof_put(int serial, const ProfBlock& block);
// Empties a user's profile.
void prof_clear(int serial);
// Stores text (below 1024 bytes) as the user's profile. 0; 1 refused
// (message longprofile) or not written.
int prof_store(int serial, std::string_view text);
// Shows a user's profile (nothing for an author of another host). 0.
int prof_show(int serial, int origin_host);

// The profileit command.
int prof_command(const char* arg);

// Slots.
int prof_welcome(BDATA* area);
void prof_policy(BDATA* area);
int prof_read(BDATA* area, const char* arg);
int prof_write(BDATA* area, const char* arg, int from_cmd);
void prof_list(BDATA* area, const char* arg);
void prof_search(BDATA* area, const char* arg);
int prof_del(BDATA* area, const char* arg);
int prof_www(WWWCONN* conn, BDATA* area, const char* tag, const char* arg);

// The text of a block (up to its first NUL).
std::string_view prof_text(const ProfBlock& block);
// The raw decoded value of a form field of an urlencoded body (no length
// limit); false when there is none.
bool prof_form_value(std::string_view body, std::string_view name, std::string& out);

} // namespace kavo
