// The 2048-byte user record of user.dat, byte for byte as stored, and its
// codec. Every line keeps a live copy of its caller's record, so the type
// lives with the line table; the user file itself is handled by the areas
// layer, and the data converter writes the same records.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace kavo {

// Defines the user record so that its memory image is the stored form, which lets user_encode and
// user_decode be plain copies of 2048 bytes. That holds only on a little-endian machine and with
// the fields packed without gaps, so the assertions stop the build when the byte order, the total
// size or a checked offset differs. A change to the struct is therefore a change to the file
// format and must leave existing fields where they are.
static_assert(std::endian::native == std::endian::little, "records are stored little-endian");

#pragma pack(push, 1)
// Packing puts fields at addresses their types would not normally allow: last_login starts at byte
// 50, which is no multiple of 4. Read and write such fields through the struct; an ordinary
// pointer or reference to one may be misaligned. Inserting or widening a field shifts all that
// follow it.
struct USER {
    int16_t serial;
    char id[10];
    char pending_id[10];
    char password[10];
    char handle[18];
    uint32_t last_login;
    uint32_t total_time;
    uint32_t login_count;
    uint32_t upload_count;
    uint32_t download_count;
    uint32_t mail_count;
    uint32_t write_count;
    uint32_t spare_count;
    uint32_t topic_count;
    int32_t mail_first;
    int32_t mail_last;
    int32_t mail_next;
    int32_t mail_read;
    int32_t sys_marks[20];
    int32_t pool_marks[50];
    uint8_t pool_skip[50];
    int32_t game_marks[30];
    uint8_t lines;
    uint8_t tab;
    int16_t level;
    int16_t pop_active;
    uint8_t pwfail_count;
    uint8_t gender;
    // user_age_today takes zero or a negative year as not given, and compares birth_month counted
    // from 1.
    int16_t birth_year;
    uint8_t birth_month;
    uint8_t birth_day;
    uint32_t registered;
    int16_t width;
    uint8_t more;
    uint8_t erase_page;
    uint8_t voice_echo;
    uint8_t ish_mode;
    // Sits at byte 574, between ish_mode at 573 and help_mode at 575; without it help_mode and the
    // fields after it would move down by one.
    uint8_t reserved_574;
    uint8_t help_mode;
    uint8_t groups[50];
    uint8_t hidden;
    uint8_t cutoff;
    uint32_t logout_time;
    uint32_t velk_bytes;
    uint32_t velk_mails;
    uint32_t velk_week;
    uint32_t velk_week_bytes;
    char name[26];
    char tel[14];
    char address1[40];
    uint8_t lastlf;
    uint8_t lastkanji;
    uint8_t kanjibs;
    uint8_t unerasemore;
    char save_file[80];
    char protocol[16];
    char forward[50];
    uint8_t edit_mode;
    uint8_t autosignature;
    uint16_t version;
    int32_t sequencers[100];
    uint8_t board_skip[100];
    char pop_account[10];
    char pop_password[10];
    char voice_handle[18];
    char prompt[64];
    char url[128];
    char address2[40];
    char state[20];
    char zip[20];
    char country[4];
    uint32_t signup_entry;
    char email[50];
    int16_t voice_refresh;
    int16_t voice_loglines;
    int16_t voice_order;
    // Fills the record from byte 1756 to 2048. A field added at its start must shorten this array
    // by the same number of bytes.
    uint8_t reserved[292];
};
#pragma pack(pop)

// The size alone would not notice two fields swapped or one grown at the expense of another, so
// the offsets are checked as well.
static_assert(sizeof(USER) == 2048);
static_assert(offsetof(USER, id) == 2);
static_assert(offsetof(USER, pending_id) == 12);
static_assert(offsetof(USER, password) == 22);
static_assert(offsetof(USER, handle) == 32);
static_assert(offsetof(USER, last_login) == 50);
static_assert(offsetof(USER, topic_count) == 82);
static_assert(offsetof(USER, mail_first) == 86);
static_assert(offsetof(USER, mail_read) == 98);
static_assert(offsetof(USER, sys_marks) == 102);
// The 20 four-byte marks before it take 80 bytes, so 102 + 80 = 182.
static_assert(offsetof(USER, pool_marks) == 182);
static_assert(offsetof(USER, pool_skip) == 382);
static_assert(offsetof(USER, game_marks) == 432);
static_assert(offsetof(USER, lines) == 552);
static_assert(offsetof(USER, level) == 554);
static_assert(offsetof(USER, pop_active) == 556);
static_assert(offsetof(USER, pwfail_count) == 558);
static_assert(offsetof(USER, birth_year) == 560);
static_assert(offsetof(USER, registered) == 564);
static_assert(offsetof(USER, width) == 568);
static_assert(offsetof(USER, more) == 570);
static_assert(offsetof(USER, help_mode) == 575);
static_assert(offsetof(USER, groups) == 576);
static_assert(offsetof(USER, hidden) == 626);
static_assert(offsetof(USER, cutoff) == 627);
static_assert(offsetof(USER, logout_time) == 628);
static_assert(offsetof(USER, velk_week_bytes) == 644);
static_assert(offsetof(USER, name) == 648);
static_assert(offsetof(USER, tel) == 674);
static_assert(offsetof(USER, address1) == 688);
static_assert(offsetof(USER, lastlf) == 728);
static_assert(offsetof(USER, unerasemore) == 731);
static_assert(offsetof(USER, save_file) == 732);
static_assert(offsetof(USER, protocol) == 812);
static_assert(offsetof(USER, forward) == 828);
static_assert(offsetof(USER, edit_mode) == 878);
static_assert(offsetof(USER, autosignature) == 879);
static_assert(offsetof(USER, version) == 880);
static_assert(offsetof(USER, sequencers) == 882);
static_assert(offsetof(USER, board_skip) == 1282);
static_assert(offsetof(USER, pop_account) == 1382);
static_assert(offsetof(USER, pop_password) == 1392);
static_assert(offsetof(USER, voice_handle) == 1402);
static_assert(offsetof(USER, prompt) == 1420);
static_assert(offsetof(USER, url) == 1484);
static_assert(offsetof(USER, address2) == 1612);
static_assert(offsetof(USER, state) == 1652);
static_assert(offsetof(USER, zip) == 1672);
static_assert(offsetof(USER, country) == 1692);
static_assert(offsetof(USER, signup_entry) == 1696);
static_assert(offsetof(USER, email) == 1700);
static_assert(offsetof(USER, voice_refresh) == 1750);
static_assert(offsetof(USER, voice_order) == 1754);
static_assert(offsetof(USER, reserved) == 1756);

constexpr std::size_t user_size = 2048;
constexpr uint16_t user_version = 512;
static_assert(sizeof(USER) == user_size);

// The stored form (packed little-endian; the record type mirrors it).
inline void user_encode(const USER& u, std::span<uint8_t, user_size> out)
{
    // The span's fixed extent makes the compiler demand exactly 2048 bytes, so no length is tested
    // at run time.
    std::memcpy(out.data(), &u, user_size);
}

inline void user_decode(std::span<const uint8_t, user_size> in, USER& u)
{
    // Copying works for a source at any address, where casting the buffer to USER would bring
    // alignment and aliasing rules into play. Values are taken as they stand; no field range is
    // checked here.
    std::memcpy(&u, in.data(), user_size);
}

} // namespace kavo
