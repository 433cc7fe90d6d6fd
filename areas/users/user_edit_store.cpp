// Stores what a dialog edited on a user's record, field by field.
#include "areas/users/user_edit_store.h"

#include "areas/users/user_file.h"
#include "core/defs/message_numbers.h"
#include "core/files/locks.h"
#include "core/term/message_text.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace kavo {

namespace {

// A byte range inside USER. It lets the code below compare and copy a member without knowing its
// type.
struct Field {
    std::size_t offset;
    std::size_t size;
};

// Every member of the record, in order; an array is one field.
constexpr std::array<Field, 77> user_fields{{
    {offsetof(USER, serial), sizeof(USER::serial)},
    {offsetof(USER, id), sizeof(USER::id)},
    {offsetof(USER, pending_id), sizeof(USER::pending_id)},
    {offsetof(USER, password), sizeof(USER::password)},
    {offsetof(USER, handle), sizeof(USER::handle)},
    {offsetof(USER, last_login), sizeof(USER::last_login)},
    {offsetof(USER, total_time), sizeof(USER::total_time)},
    {offsetof(USER, login_count), sizeof(USER::login_count)},
    {offsetof(USER, upload_count), sizeof(USER::upload_count)},
    {offsetof(USER, download_count), sizeof(USER::download_count)},
    {offsetof(USER, mail_count), sizeof(USER::mail_count)},
    {offsetof(USER, write_count), sizeof(USER::write_count)},
    {offsetof(USER, spare_count), sizeof(USER::spare_count)},
    {offsetof(USER, topic_count), sizeof(USER::topic_count)},
    {offsetof(USER, mail_first), sizeof(USER::mail_first)},
    {offsetof(USER, mail_last), sizeof(USER::mail_last)},
    {offsetof(USER, mail_next), sizeof(USER::mail_next)},
    {offsetof(USER, mail_read), sizeof(USER::mail_read)},
    {offsetof(USER, sys_marks), sizeof(USER::sys_marks)},
    {offsetof(USER, pool_marks), sizeof(USER::pool_marks)},
    {offsetof(USER, pool_skip), sizeof(USER::pool_skip)},
    {offsetof(USER, game_marks), sizeof(USER::game_marks)},
    {offsetof(USER, lines), sizeof(USER::lines)},
    {offsetof(USER, tab), sizeof(USER::tab)},
    {offsetof(USER, level), sizeof(USER::level)},
    {offsetof(USER, pop_active), sizeof(USER::pop_active)},
    {offsetof(USER, pwfail_count), sizeof(USER::pwfail_count)},
    {offsetof(USER, gender), sizeof(USER::gender)},
    {offsetof(USER, birth_year), sizeof(USER::birth_year)},
    {offsetof(USER, birth_month), sizeof(USER::birth_month)},
    {offsetof(USER, birth_day), sizeof(USER::birth_day)},
    {offsetof(USER, registered), sizeof(USER::registered)},
    {offsetof(USER, width), sizeof(USER::width)},
    {offsetof(USER, more), sizeof(USER::more)},
    {offsetof(USER, erase_page), sizeof(USER::erase_page)},
    {offsetof(USER, voice_echo), sizeof(USER::voice_echo)},
    {offsetof(USER, ish_mode), sizeof(USER::ish_mode)},
    {offsetof(USER, reserved_574), sizeof(USER::reserved_574)},
    {offsetof(USER, help_mode), sizeof(USER::help_mode)},
    {offsetof(USER, groups), sizeof(USER::groups)},
    {offsetof(USER, hidden), sizeof(USER::hidden)},
    {offsetof(USER, cutoff), sizeof(USER::cutoff)},
    {offsetof(USER, logout_time), sizeof(USER::logout_time)},
    {offsetof(USER, velk_bytes), sizeof(USER::velk_bytes)},
    {offsetof(USER, velk_mails), sizeof(USER::velk_mails)},
    {offsetof(USER, velk_week), sizeof(USER::velk_week)},
    {offsetof(USER, velk_week_bytes), sizeof(USER::velk_week_bytes)},
    {offsetof(USER, name), sizeof(USER::name)},
    {offsetof(USER, tel), sizeof(USER::tel)},
    {offsetof(USER, address1), sizeof(USER::address1)},
    {offsetof(USER, lastlf), sizeof(USER::lastlf)},
    {offsetof(USER, lastkanji), sizeof(USER::lastkanji)},
    {offsetof(USER, kanjibs), sizeof(USER::kanjibs)},
    {offsetof(USER, unerasemore), sizeof(USER::unerasemore)},
    {offsetof(USER, save_file), sizeof(USER::save_file)},
    {offsetof(USER, protocol), sizeof(USER::protocol)},
    {offsetof(USER, forward), sizeof(USER::forward)},
    {offsetof(USER, edit_mode), sizeof(USER::edit_mode)},
    {offsetof(USER, autosignature), sizeof(USER::autosignature)},
    {offsetof(USER, version), sizeof(USER::version)},
    {offsetof(USER, sequencers), sizeof(USER::sequencers)},
    {offsetof(USER, board_skip), sizeof(USER::board_skip)},
    {offsetof(USER, pop_account), sizeof(USER::pop_account)},
    {offsetof(USER, pop_password), sizeof(USER::pop_password)},
    {offsetof(USER, voice_handle), sizeof(USER::voice_handle)},
    {offsetof(USER, prompt), sizeof(USER::prompt)},
    {offsetof(USER, url), sizeof(USER::url)},
    {offsetof(USER, address2), sizeof(USER::address2)},
    {offsetof(USER, state), sizeof(USER::state)},
    {offsetof(USER, zip), sizeof(USER::zip)},
    {offsetof(USER, country), sizeof(USER::country)},
    {offsetof(USER, signup_entry), sizeof(USER::signup_entry)},
    {offsetof(USER, email), sizeof(USER::email)},
    {offsetof(USER, voice_refresh), sizeof(USER::voice_refresh)},
    {offsetof(USER, voice_loglines), sizeof(USER::voice_loglines)},
    {offsetof(USER, voice_order), sizeof(USER::voice_order)},
    {offsetof(USER, reserved), sizeof(USER::reserved)},
}};

// Each entry must begin where the one before it ended: if the first took 4 bytes, the second must
// have offset 4. A missing, doubled or swapped member breaks the chain, and so does padding
// between members; the final sum catches a member missing at the end.
constexpr bool fields_cover_record()
{
    std::size_t at = 0;
    for (const Field& f : user_fields) {
        if (f.offset != at)
            return false;
        at += f.size;
    }
    return at == sizeof(USER);
}
// A member added to USER stops the build until it is listed. An array size set too large fails as
// well, since the spare entries are zero and their offset 0 does not continue the chain.
static_assert(fields_cover_record(), "user_fields must name every member of USER once, in order");

const unsigned char* bytes(const USER& u, const Field& f)
{
    // Any object may be read through unsigned char, so this holds for members of every type and
    // alignment.
    return reinterpret_cast<const unsigned char*>(&u) + f.offset;
}

bool same(const USER& a, const USER& b, const Field& f)
{
    // All bytes count, so two texts that read the same but differ behind their NUL are taken as
    // different.
    return std::memcmp(bytes(a, f), bytes(b, f), f.size) == 0;
}

} // namespace

// Merges three states of a record: before is what the dialog started from, edited what it made of
// it, and current what is stored by now. True with the merge in current; false on a conflict.
bool user_merge_edit(const USER& before, const USER& edited, USER& current)
{
    // The merge is built in a copy, so a conflict found at a late field leaves current without
    // half of the edit.
    USER out = current;
    for (const Field& f : user_fields) {
        // A field the dialog left alone keeps its current value, which preserves what others
        // stored meanwhile, such as a counter that moved on.
        if (same(edited, before, f))
            continue;
        // A conflict needs two different changes to one field. If level was 1 and was edited to 2,
        // a current 1 becomes 2 and a current 2 is fine, but a current 3 fails. An array is one
        // field, so changes to two different elements of it conflict too.
        if (!same(current, before, f) && !same(current, edited, f))
            return false;
        std::memcpy(reinterpret_cast<unsigned char*>(&out) + f.offset, bytes(edited, f), f.size);
    }
    current = out;
    return true;
}

// 0 stored; 1 the record could not be read or written; 2 another change conflicts, and the caller
// has been told. before must be the record as it was when editing began, or the merge mistakes old
// differences for edits.
int user_store_edit(const USER& before, USER& edited)
{
    // Held over reading, merging and writing. Without it, a change stored by someone else between
    // the read and user_put would be overwritten unseen.
    MemLock mem = lock_mem();
    USER now{};
    // The merge needs the record as it stands now, since the dialog may have been open for a long
    // time.
    if (user_get_fresh(edited.serial, &now) != 0)
        return 1;
    if (!user_merge_edit(before, edited, now)) {
        put_msg(msg_changedmeanwhile);
        return 2;
    }
    if (user_put(&now) != 0)
        return 1;
    // The caller goes on with the record as stored, including changes others made. After a failure
    // edited is untouched, so the input is not lost.
    edited = now;
    return 0;
}

} // namespace kavo
