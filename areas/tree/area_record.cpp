// The area record: its stored form, the slots for unsupported commands, the
// range helpers and the whole-file accessor of the record files.
#include "areas/tree/area_record.h"

#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/term/message_text.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/le_record.h"
#include "core/text/sjis.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace kavo {

// Turns area records into their 256-byte stored form and back, and builds the reading and
// replacing of whole record files on that codec. Readers load the entire file and decode as many
// records as the caller's table holds; writers encode into one byte buffer and replace the file
// through AtomicFileWriter. The codec touches stored fields alone, so method slots and labels have
// to be set separately and survive a decode or a clear. Article ranges are recomputed by probing
// numbers inward from both ends. The two pointers here start null and are tested at each use, so
// their owners may register late.
ArticleProbe area_article_probe = nullptr;
WwwHandler www_default_handler = nullptr;

namespace {

// The whole content of a stream; ok false on a read error.
std::vector<uint8_t> read_whole(std::FILE* fp, bool& ok)
{
    // The error flag has to be taken while the stream is still open; a read that failed midway
    // otherwise looks like a shorter file.
    const std::string text = read_all(fp);
    ok = std::ferror(fp) == 0;
    return {text.begin(), text.end()};
}

// A view as long as the array means no terminator was found, for example 22 used bytes in name.
// The text is copied into a string first, so field_set does not read from the array it is
// overwriting.
template <std::size_t N>
void terminate_field(std::array<char, N>& f)
{
    if (field_view(f).size() == N)
        field_set(f, std::string(f.data(), N));
}

bool file_exists(const std::string& p)
{
    // The error_code overload does not throw; a query that fails gives false and so counts as a
    // missing file.
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

} // namespace

void bdata_encode(const BDATA& a, std::span<uint8_t, bdata_size> out)
{
    // Clearing first gives bytes 212-255, which no field below covers, a fixed value;
    // bdata_same_stored compares them too.
    std::fill(out.begin(), out.end(), uint8_t{0});
    RecordPut p(out);
    p.i16(0, a.serial);
    p.chars(2, a.name);
    p.chars(24, a.title);
    // Level 0 lands at 56 and level 9 at 74, ending just before mnotes at 76.
    for (std::size_t i = 0; i < a.flag.size(); ++i)
        p.i16(56 + 2 * i, a.flag[i]);
    p.i16(76, a.mnotes);
    p.i32(78, a.first_stored);
    p.i32(82, a.start);
    p.i32(86, a.end);
    p.i32(90, a.next);
    p.u32(94, a.last_write);
    p.chars(98, a.directory);
    p.i16(164, a.empty);
    p.i16(166, a.sigop_group);
    p.i16(168, a.readonly_group);
    p.i16(170, a.rw_group);
    p.u8(172, a.ish_os);
    p.u8(173, a.node);
    p.i16(174, a.auto_delete);
    p.i16(176, a.createnote_group);
    p.i16(178, a.kind);
    p.i16(180, a.index);
    // The 30 reserved bytes fill 182-211 and are carried through unchanged, so rewriting a record
    // does not lose them.
    std::memcpy(out.data() + 182, a.reserved.data(), a.reserved.size());
}

void bdata_decode(std::span<const uint8_t, bdata_size> in, BDATA& a)
{
    // Offsets and widths must mirror bdata_encode exactly; a field moved in one has to move in the
    // other, or existing files are misread.
    RecordGet g(in);
    a.serial = g.i16(0);
    g.chars(2, a.name);
    g.chars(24, a.title);
    for (std::size_t i = 0; i < a.flag.size(); ++i)
        a.flag[i] = g.i16(56 + 2 * i);
    a.mnotes = g.i16(76);
    a.first_stored = g.i32(78);
    a.start = g.i32(82);
    a.end = g.i32(86);
    a.next = g.i32(90);
    a.last_write = g.u32(94);
    g.chars(98, a.directory);
    a.empty = g.i16(164);
    a.sigop_group = g.i16(166);
    a.readonly_group = g.i16(168);
    a.rw_group = g.i16(170);
    a.ish_os = g.u8(172);
    a.node = g.u8(173);
    a.auto_delete = g.i16(174);
    a.createnote_group = g.i16(176);
    a.kind = g.i16(178);
    a.index = g.i16(180);
    std::memcpy(a.reserved.data(), in.data() + 182, a.reserved.size());
    // A stored text that fills its field has no terminator: it is cut at a
    // character boundary so every reader finds one.
    terminate_field(a.name);
    terminate_field(a.title);
    terminate_field(a.directory);
}

bool bdata_same_stored(const BDATA& a, const BDATA& b)
{
    // Comparing encoded bytes keeps structure padding and the in-memory pointers out of the
    // result.
    std::array<uint8_t, bdata_size> x{}, y{};
    bdata_encode(a, x);
    bdata_encode(b, y);
    return x == y;
}

void link_encode(const LINK& l, std::span<uint8_t, link_size> out)
{
    RecordPut p(out);
    p.i16(0, l.parent);
    p.i16(2, l.child);
    p.i16(4, l.prev);
    p.i16(6, l.next);
}

LINK link_decode(std::span<const uint8_t, link_size> in)
{
    RecordGet g(in);
    return LINK{g.i16(0), g.i16(2), g.i16(4), g.i16(6)};
}

void area_clear(BDATA& a)
{
    // Starts from the member defaults and carries the slots and labels across by hand, so a new
    // in-memory member of BDATA has to be added to this list or a clear will drop it. Unlike
    // area_clear_range, this leaves first_stored at 0.
    BDATA blank;
    blank.welcome = a.welcome;
    blank.policy = a.policy;
    blank.read = a.read;
    blank.write = a.write;
    blank.list = a.list;
    blank.search = a.search;
    blank.del = a.del;
    blank.add = a.add;
    blank.save = a.save;
    blank.www = a.www;
    blank.labels = a.labels;
    blank.start = 1;
    blank.next = 1;
    blank.empty = 1;
    a = blank;
}

void area_clear(BDATA* a)
{
    if (a != nullptr)
        area_clear(*a);
}

void area_clear_range(BDATA* a)
{
    // An end below start is how an empty range is expressed.
    a->first_stored = 1;
    a->start = 1;
    a->end = 0;
}

void area_fix_range(BDATA* a, int low, int high, ArticleProbe probe)
{
    if (low < 0 || probe == nullptr) {
        area_clear_range(a);
        return;
    }
    // The millions of a stored first number stay (a number out of range
    // loses them rather than overflow).
    const int64_t millions = a->first_stored >= 1 ? static_cast<int64_t>(a->first_stored) / 1000000 * 1000000 : 0;
    // With first_stored 2000101 and low 3, millions is 2000000 and first becomes 2000301. The
    // 64-bit sum lets the limit test below run before anything is narrowed.
    const int64_t first = millions + static_cast<int64_t>(low) * 100 + 1;
    a->first_stored = static_cast<int32_t>(first <= INT32_MAX - 100 ? first : static_cast<int64_t>(low) * 100 + 1);
    // The upward scan cannot pass the last file found (or the next number).
    // A number that does not read (its file missing or cut) is passed over
    // like a deleted one: the articles of the other files stay in range.
    const int64_t limit = std::max<int64_t>(a->next, (static_cast<int64_t>(high) + 1) * 100 + 1);
    // Counting in 64 bits lets n step past the limit without overflow, which is how the loop
    // reports that no live article was found.
    int64_t n = a->first_stored;
    for (; n <= limit; ++n)
        if (probe(a, static_cast<int32_t>(n)) > 0)
            break;
    if (n > limit) {
        area_clear_range(a);
        return;
    }
    a->start = static_cast<int32_t>(n);
    // Scans down from the last number given out. Article n is already known to be live, so the
    // loop stops there without probing it again. With next 1 and a live article 301, e starts at 0
    // and is raised to 301, a range of one article.
    int64_t e = static_cast<int64_t>(a->next) - 1;
    while (e > n && probe(a, static_cast<int32_t>(e)) <= 0)
        --e;
    if (e < n) // next lies below start: nothing stands between them
        e = n;
    a->end = static_cast<int32_t>(e);
}

std::string area_record_fault(const BDATA& a)
{
    if (a.empty != 0 && a.empty != 1)
        return str_format("in-use flag %d", a.empty);
    // A free slot passes whatever its other fields hold.
    if (a.empty != 0)
        return {};
    if (a.mnotes < 0)
        return str_format("mnotes field %d", a.mnotes);
    const auto bad_text = [](std::string_view s) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            // Pairs are taken before the single-byte test, since a trail byte judged alone could
            // be refused: 0x83 0x80 is one valid character. A lead byte at the very end has no
            // partner and falls through to that test.
            if (sjis_lead(c) && i + 1 < s.size() && sjis_trail(static_cast<unsigned char>(s[i + 1]))) {
                ++i;
                continue;
            }
            // Allows printable ASCII and the half-width katakana 0xA1-0xDF as single bytes.
            if (c < 0x20 || c == 0x7F || (c >= 0x80 && (c < 0xA1 || c > 0xDF)))
                return true;
        }
        return false;
    };
    const std::string_view name = field_view(a.name);
    // A plain search for '/' is enough because 0x2F lies below the Shift-JIS trail bytes, so it
    // cannot be half of a character.
    if (bad_text(name) || name.find('/') != std::string_view::npos)
        return "name is not a text";
    if (bad_text(field_view(a.title)))
        return "title is not a text";
    if (bad_text(field_view(a.directory)))
        return "directory is not a text";
    for (int16_t f : a.flag)
        if (f < FLAG_HIDDEN || f > FLAG_NOTE)
            return str_format("access flag %d", f);
    return {};
}

void area_fix_range(BDATA* a, int low, int high)
{
    if (area_article_probe != nullptr)
        area_fix_range(a, low, high, area_article_probe);
}

int area_typeoff_welcome(BDATA*)
{
    msg_typeoff();
    return 0;
}
void area_typeoff_policy(BDATA*) { msg_typeoff(); }
int area_typeoff_read(BDATA*, const char*)
{
    msg_typeoff();
    return 0;
}
int area_typeoff_write(BDATA*, const char*, int)
{
    msg_typeoff();
    return 0;
}
void area_typeoff_list(BDATA*, const char*) { msg_typeoff(); }
void area_typeoff_search(BDATA*, const char*) { msg_typeoff(); }
int area_typeoff_del(BDATA*, const char*)
{
    msg_typeoff();
    return 0;
}
int area_refuse_add(BDATA*, const char*) { return 1; }
int area_typeoff_save(BDATA*)
{
    msg_typeoff();
    return 0;
}

void area_set_typeoff_slots(BDATA& a)
{
    // Overwrites all ten slots, so a kind must install its own functions after this call. The
    // label table is not touched.
    a.welcome = area_typeoff_welcome;
    a.policy = area_typeoff_policy;
    a.read = area_typeoff_read;
    a.write = area_typeoff_write;
    a.list = area_typeoff_list;
    a.search = area_typeoff_search;
    a.del = area_typeoff_del;
    a.add = area_refuse_add;
    a.save = area_typeoff_save;
    a.www = area_www_default;
}

int area_www_default(WWWCONN* conn, BDATA* area, const char* tag, const char* arg)
{
    // The second test prevents endless recursion should this function itself be registered as the
    // default handler.
    if (www_default_handler != nullptr && www_default_handler != area_www_default)
        return www_default_handler(conn, area, tag, arg);
    return WWW_UNKNOWN;
}

// ---- Record files -------------------------------------------------------

int area_file_read(std::string_view path, std::span<BDATA> table)
{
    const std::string p(path);
    std::FILE* fp = fopen_retry(p, "rb");
    FileCloser closer{fp};
    if (fp == nullptr) {
        if (!file_exists(p))
            return 0; // missing: no records
        make_path("", p);
        return -1;
    }
    bool ok = true;
    const std::vector<uint8_t> data = read_whole(fp, ok);
    if (!ok) {
        make_path("", p);
        return -1;
    }
    // A file of 1000 bytes gives 3 records and its last 232 bytes are ignored; a table of 2 would
    // take just 2.
    const std::size_t n = std::min(data.size() / bdata_size, table.size());
    for (std::size_t i = 0; i < n; ++i)
        bdata_decode(std::span<const uint8_t, bdata_size>(data.data() + i * bdata_size, bdata_size),
                     table[i]);
    return static_cast<int>(n);
}

int area_file_read_checked(std::string_view path, std::span<BDATA> table, bool empty_is_damage)
{
    const std::string p(path);
    std::FILE* fp = fopen_retry(p, "rb");
    FileCloser closer{fp};
    if (fp == nullptr) {
        if (!file_exists(p))
            return 0;
        fatal_error(ERR_READ_OPEN, p);
    }
    bool ok = true;
    const std::vector<uint8_t> data = read_whole(fp, ok);
    if (!ok)
        fatal_error(ERR_READ, p);
    // Tested before the division below, which would silently round a partial record away.
    if (data.size() % bdata_size != 0)
        fatal_error(ERR_FILE_SIZE, str_format("%s (%ld bytes: not a whole number of %d-byte records)", p,
                                              static_cast<long>(data.size()), static_cast<int>(bdata_size)));
    // Zero bytes pass the size test above, so an empty file needs its own check.
    if (data.empty() && empty_is_damage)
        fatal_error(ERR_FILE_SIZE, p + " (empty file)");
    const std::size_t n = std::min(data.size() / bdata_size, table.size());
    for (std::size_t i = 0; i < n; ++i) {
        BDATA& a = table[i];
        bdata_decode(std::span<const uint8_t, bdata_size>(data.data() + i * bdata_size, bdata_size), a);
        // The check runs on the decoded record, after overlong texts were cut. Records beyond the
        // table's size are neither decoded nor checked.
        if (const std::string fault = area_record_fault(a); !fault.empty())
            fatal_error(ERR_FILE_DATA, str_format("%s (record %d: %s)", p, static_cast<int>(i), fault));
    }
    return static_cast<int>(n);
}

int area_file_write(std::string_view path, std::span<const BDATA> table, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= table.size())
        return 8;
    const std::string p(path);
    std::vector<uint8_t> data;
    // The old file is held (no other writer) while its successor is made.
    std::FILE* fp = fopen_retry(p, "rb");
    FileCloser closer{fp};
    if (fp != nullptr) {
        bool ok = true;
        data = read_whole(fp, ok);
        if (!ok)
            return 5;
    } else if (file_exists(p)) {
        return 5; // there, but held elsewhere or unreadable
    }
    // The other records come from the file rather than from table, so their unsaved changes in
    // memory are not written along with this one.
    const std::size_t have = data.size() / bdata_size;
    const auto want = static_cast<std::size_t>(index) + 1;
    if (have < want) {
        // For a file of 600 bytes and index 4, have is 2 and want is 5: the data is cut to 512
        // bytes, grown to 1280, records 2 and 3 are filled from table, and record 4 is encoded by
        // the common step below.
        data.resize(have * bdata_size); // a torn tail record gives way
        data.resize(want * bdata_size);
        for (std::size_t i = have; i < static_cast<std::size_t>(index); ++i)
            bdata_encode(table[i], std::span<uint8_t, bdata_size>(data.data() + i * bdata_size, bdata_size));
    }
    bdata_encode(table[static_cast<std::size_t>(index)],
                 std::span<uint8_t, bdata_size>(data.data() + static_cast<std::size_t>(index) * bdata_size,
                                                bdata_size));
    AtomicFileWriter out(p);
    if (!out.ok())
        return 5;
    if (!out.write(data.data(), data.size()) || !out.commit())
        return 8;
    return 0;
}

int area_file_write_all(std::string_view path, std::span<const BDATA> table)
{
    // Does not look at an existing file, so records beyond table's end are gone afterwards; an
    // empty table gives an empty file.
    std::vector<uint8_t> data(table.size() * bdata_size);
    for (std::size_t i = 0; i < table.size(); ++i)
        bdata_encode(table[i], std::span<uint8_t, bdata_size>(data.data() + i * bdata_size, bdata_size));
    AtomicFileWriter out(path);
    if (!out.ok())
        return 5;
    if (!out.write(data.data(), data.size()) || !out.commit())
        return 8;
    return 0;
}

void area_blank_for_add(BDATA& a)
{
    // Serial, kind, index, slots and labels stay, so the copy still belongs to its place in the
    // table.
    a.empty = 0;
    area_clear_range(&a);
    a.next = 1;
    field_set(a.name, "");
    field_set(a.title, "");
    field_set(a.directory, "");
}

BDATA* area_first_free(std::span<BDATA> records, BDATA& fresh)
{
    // The lock covers the search and the copy, and is released on return. The slot is not
    // reserved, so two callers may be given the same one until a dialog stores it.
    MemLock hold = lock_mem();
    for (BDATA& a : records) {
        if (a.empty == 0)
            continue;
        fresh = a;
        area_blank_for_add(fresh);
        // These two go beyond area_blank_for_add: no trace of an earlier area's last article, and
        // no access for any level until codes are set.
        fresh.last_write = 0;
        fresh.flag.fill(FLAG_HIDDEN);
        return &a;
    }
    return nullptr;
}

} // namespace kavo
