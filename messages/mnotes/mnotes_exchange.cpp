// Mnotes side of the host exchange: the item's fields, a note's identity,
// and storing a received response under its note once.
#include "messages/mnotes/mnotes_exchange.h"

#include "core/base/config.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/sjis.h"
#include "messages/board/board_area.h"
#include "messages/board/board_article.h"
#include "messages/board/board_exchange.h"
#include "messages/mnotes/mnotes_file.h"
#include "platform/dir_list.h"
#include "platform/file_io.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

namespace kavo {

namespace {

template <std::size_t N>
void copy_field(char (&to)[N], const char (&from)[N])
{
    std::memcpy(to, from, N);
    to[N - 1] = '\0';
}

// The NOTEID table of the index file holding note n.
bool read_noteid_table(BDATA* b, int32_t n, std::array<NOTEID, index_slots>& out)
{
    FileHandle fd(open_read(std::string(idx_path(b, n))));
    std::array<uint8_t, index_slots * noteid_record_size> raw{};
    if (!fd.ok() || !fd_read_at(fd.get(), raw.data(), raw.size(), noteid_table_offset))
        return false;
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = noteid_decode(std::span<const uint8_t, noteid_record_size>(raw.data() + i * noteid_record_size,
                                                                            noteid_record_size));
    return true;
}

// What the lookup found.
struct Found {
    int32_t note = 0; // 0 none
    bool useless = false;
};

// A note found counts only while it still has its responses here.
Found judge(BDATA* b, const INDEX& note)
{
    if (!path_exists(mn_path(b, note.number)) && mn_res_count(note) != 0)
        return {};
    if (note.deleted != 0)
        return {0, true};
    return {note.number, false};
}

Found find_local(BDATA* b, const MnotesItem& it)
{
    INDEX note;
    if (it.note_board != it.board || it.note < b->first_stored || it.note >= b->next || bd_probe(b, it.note) < 0 ||
        idx_read(b, it.note, note) != 0 || note.origin_host != 0 || note.deleted == 2)
        return {};
    return judge(b, note);
}

Found find_imported(BDATA* b, const MnotesItem& it)
{
    std::array<NOTEID, index_slots> ids{};
    int loaded = -1;
    for (int32_t n = b->end; n >= std::max(b->start, 1); --n) {
        if ((n - 1) / index_slots != loaded) {
            loaded = (n - 1) / index_slots;
            if (!read_noteid_table(b, n, ids))
                return {};
        }
        const NOTEID& id = ids[static_cast<std::size_t>(idx_slot(n))];
        if (id.board != it.note_board || id.note != it.note)
            continue;
        if (it.peer_level >= 7 && id.time != 0 && it.note_time != 0 && id.time != it.note_time)
            continue;
        INDEX note;
        if (idx_read(b, n, note) != 0)
            return {};
        if (note.deleted != 2 && note.origin_host == it.note_host)
            return judge(b, note);
    }
    return {};
}

// "@host" for a note begun elsewhere, within its 10-byte field.
std::string note_author_id(const MnotesItem& it, std::string_view origin_name)
{
    std::string id;
    if (!origin_name.empty())
        id = "@" + std::string(origin_name);
    else if (cur_task != nullptr && cur_task->login_level >= 9)
        id = str_format("@%ld", static_cast<long>(it.note_host));
    else
        id = "@???";
    str_cut_width(id, 9);
    return id;
}

// Creates the local note for an item from elsewhere. Its number, or 0.
int32_t create_note(BDATA* b, const MnotesItem& it, std::string_view origin_name)
{
    INDEX note;
    note.time = now();
    note.last_res_time() = note.time;
    note.origin_host = it.note_host;
    note.note_status() = it.status;
    std::memcpy(note.title, it.title, sizeof note.title);
    field_set(note.author_id, note_author_id(it, origin_name));
    if (bd_append_article(b, note, "") != store_done)
        return 0;
    const NOTEID id{static_cast<int16_t>(it.note_board), it.note, it.note_time};
    return mn_write_noteid(b, note.number, id) == 0 ? note.number : -1;
}

// Stored response r is the item (text: the item's, path line included):
// same origin, second and author, and the same text. A text that cannot be
// read (reported) leaves the judgement to the origin alone.
bool same_response(BDATA* b, const RES& r, const MnotesItem& it, std::string_view text)
{
    // A response written here went out under this host's ID.
    const int32_t origin = r.origin_host != 0 ? static_cast<int32_t>(r.origin_host) : velk_def.velk_id;
    const uint32_t when = r.origin_host != 0 ? r.origin_time : r.time;
    if (origin != it.res_host || when != it.post_time || r.author != it.author)
        return false;
    std::string stored;
    if (mn_read_res_text(b, r, stored) != 0)
        return true;
    return exchange_body(stored, r.origin_host == 0) == exchange_body(text, false);
}

// A copy of the response among the note's responses stored since its post.
bool has_copy(BDATA* b, const INDEX& note, const MnotesItem& it, std::string_view text)
{
    for (int32_t k = mn_res_count(note); k >= 1; --k) {
        RES r;
        if (mn_get_res(b, note.number, k, r) != 0)
            return false;
        if (r.time < it.post_time)
            return false;
        if (same_response(b, r, it, text))
            return true;
    }
    return false;
}

// The note's own host decides its title and status.
void follow_origin(BDATA* b, int32_t n, const MnotesItem& it)
{
    if (it.note_host == velk_def.velk_id || it.res_host != it.note_host || it.title[0] == '\0')
        return;
    INDEX note;
    if (idx_read(b, n, note) != 0)
        return;
    field_set(note.title, field_view(it.title));
    note.note_status() = it.status;
    idx_write(b, note);
}

} // namespace

namespace {

// One field of an item from or into its place in the record.
template <class Dst, class Src>
void assign(Dst& dst, const Src& src)
{
    if constexpr (std::is_array_v<Dst>)
        copy_field(dst, src);
    else
        dst = static_cast<Dst>(src);
}

// Each field of an item with the INDEX field that carries it in the
// exchange file: copy(item field, record field) for every pair.
template <class Item, class Rec, class Copy>
void pair_fields(Item& it, Rec& r, Copy copy)
{
    copy(it.board, r.number);
    copy(it.note_host, r.text_offset);
    copy(it.author, r.author);
    copy(it.text_length, r.text_length);
    copy(it.note, r.kind32);
    copy(it.note_board, r.deleted);
    copy(it.status, r.kind8);
    copy(it.peer_level, r.kind_u8);
    copy(it.note_time, r.time);
    copy(it.post_time, r.time2);
    copy(it.res_host, r.origin_host);
    copy(it.title, r.title);
    copy(it.author_id, r.author_id);
    copy(it.author_handle, r.author_handle);
}

} // namespace

MnotesItem mn_item_from(const INDEX& r)
{
    MnotesItem it;
    pair_fields(it, r, [](auto& item, const auto& rec) { assign(item, rec); });
    return it;
}

INDEX mn_item_to(const MnotesItem& it)
{
    INDEX r;
    pair_fields(it, r, [](const auto& item, auto& rec) { assign(rec, item); });
    return r;
}

int mnindex_noteid(BDATA* b, const INDEX& note, MnotesItem& it)
{
    INDEX n = note;
    it.status = n.note_status();
    if (note.origin_host == 0) {
        it.note_host = velk_def.velk_id;
        it.note = note.number;
        it.note_board = static_cast<uint8_t>(b->serial);
        it.note_time = note.time;
        return 0;
    }
    NOTEID id;
    if (mn_read_noteid(b, note.number, id) != 0)
        return 1;
    if (id.board == 0 || id.note == 0) {
        error_notice(ERR_FILE_DATA, str_format("board %d, note %ld", b->serial, static_cast<long>(note.number)));
        return 1;
    }
    it.note_host = note.origin_host;
    it.note = id.note;
    it.note_board = static_cast<uint8_t>(id.board);
    it.note_time = id.time;
    return 0;
}

int mnindex_import(BDATA* b, const MnotesItem& it, std::string_view text, std::string_view origin_name)
{
    Found f = it.note_host == velk_def.velk_id ? find_local(b, it) : Found{};
    if (f.note == 0 && !f.useless)
        f = find_imported(b, it);
    if (f.useless)
        return 1;
    RES who;
    who.author = it.author;
    who.origin_host = static_cast<uint32_t>(it.res_host);
    who.origin_time = it.post_time;
    field_set(who.author_id, field_view(it.author_id));
    field_set(who.author_handle, field_view(it.author_handle));

    MemLock hold = lock_mem();
    const bool existed = f.note != 0;
    const int32_t n = existed ? f.note : create_note(b, it, origin_name);
    if (n <= 0)
        return -1;
    INDEX note;
    if (idx_read(b, n, note) != 0)
        return -1;
    if (existed && has_copy(b, note, it, text))
        return 1;
    if (mn_append_res(b, note, who, text) != 0)
        return -1;
    follow_origin(b, n, it);
    return 0;
}

} // namespace kavo
