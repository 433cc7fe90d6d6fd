// Board exchange files: export of plain boards and mnotes boards for a
// neighbour, the file of one request with its trailer, and the import of
// received files into the boards requested from that neighbour.
#include "network/exchange/board_exchange.h"

#include "areas/tree/area_tree.h"
#include "core/base/config.h"
#include "core/base/console_output.h"
#include "core/base/time_format.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "messages/board/board_area.h"
#include "messages/board/board_exchange.h"
#include "messages/mnotes/mnotes_exchange.h"
#include "messages/mnotes/mnotes_file.h"
#include "messages/mnotes/mnotes_index.h"
#include "network/velk/host_records.h"
#include "network/velk/velk_codec.h"
#include "network/velk/velk_log.h"
#include "platform/dir_list.h"
#include "platform/fd_write.h"
#include "platform/file_io.h"
#include "platform/file_share.h"

#include <cstring>
#include <limits>

namespace kavo {

namespace {

// A requester's mark may be this old (its own limit is 30 days; a margin
// covers transit and clocks that differ a little).
constexpr uint32_t mark_age_limit = 31u * 86400u;

std::string peer_name(int32_t host_id)
{
    // A host without a name gives an empty string instead of a null pointer.
    const char* name = velk_host_name(host_id);
    return name != nullptr ? std::string(name) : std::string();
}

// The length an item's text has with its new path line; -1 when it does
// not fit the header.
int32_t item_length(std::string_view text, const PathLine& p)
{
    // The old path line's bytes go and the new line's come in: a text of 1000 with 40 replaced by
    // 55 has 1015.
    const std::size_t len = text.size() - p.replaced + p.line.size();
    return len <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max()) ? static_cast<int32_t>(len) : -1;
}

// One item: the coded header, the path line and the rest of the text.
bool write_item(const ExchangeOut& out, const INDEX& header, const PathLine& p, std::string_view text)
{
    // The bytes written after the header must add up to its text_length, which callers take from
    // item_length with the same path line. The importer finds the next header by that length
    // alone.
    const IndexBytes raw = index_encode(header);
    if (velkwrite(out.fd, raw) != 0 || !fd_write_all(out.fd, p.line) ||
        !fd_write_all(out.fd, text.substr(p.replaced))) {
        error_report(ERR_WRITE, out.path);
        return false;
    }
    return true;
}

bool write_trailer(const ExchangeOut& out, int32_t remote_board, uint32_t started)
{
    // No text follows this header. The importer takes an item with text length 0 as the end of the
    // file and raises its mark by the time given here.
    INDEX t;
    t.number = remote_board;
    t.time = started;
    const IndexBytes raw = index_encode(t);
    if (velkwrite(out.fd, raw) != 0) {
        error_report(ERR_WRITE, out.path);
        return false;
    }
    return true;
}

// One mnotes response as an item, unless the neighbour wrote it or has
// passed it already. False after a write error.
bool export_response(const ExchangeOut& out, BDATA* b, const INDEX& note, const MnotesItem& id, const RES& r,
                     int32_t target, std::string_view peer, const BOARDSEQ& st, int level, bool& wrote)
{
    // A skipped response returns true, since false would end the whole export as a write error.
    if (r.deleted != 0 || static_cast<int32_t>(r.origin_host) == target || r.author == 0 || r.text_length == 0)
        return true;
    std::string text;
    if (mn_read_res_text(b, r, text) != 0)
        return true;
    const bool local = r.origin_host == 0;
    const PathLine p = exchange_path_line(text, local, velk_def.velk_name, peer);
    if (p.passed_peer)
        return true;
    MnotesItem it = id;
    it.board = st.remote_board;
    it.author = r.author;
    it.text_length = item_length(text, p);
    // Levels below 7 are sent as 0: level 7 goes out as 7, level 6 as 0.
    it.peer_level = level >= 7 ? static_cast<uint8_t>(level) : 0;
    // A response written here gets this host's number and its own time; one passed on keeps the
    // host and time of its origin, so these survive several hops.
    it.res_host = local ? velk_def.velk_id : static_cast<int32_t>(r.origin_host);
    it.post_time = local ? r.time : r.origin_time;
    std::memcpy(it.title, note.title, sizeof it.title);
    std::memcpy(it.author_id, r.author_id, sizeof it.author_id);
    std::memcpy(it.author_handle, r.author_handle, sizeof it.author_handle);
    // Tested before wrote is set, so a response too long for the header does not count as sent.
    if (it.text_length < 0)
        return true;
    wrote = true;
    return write_item(out, mn_item_to(it), p, text);
}

// The mark rises to a second before the sender's time t: times are whole
// seconds, and the sender may store another article in that same second
// after its export has read the board. Such an article is fetched next
// time; one sent again is then found as a copy.
void raise_mark(HOST& h, int board_number, uint32_t t)
{
    // For 0, t - 1 would wrap to the largest time and push the mark beyond any real article.
    if (t == 0)
        return;
    // The mark never falls: time 1000 raises 990 to 999 but leaves 999 alone. Board numbers start
    // at 1 and the slots at 0.
    if (t - 1 > static_cast<uint32_t>(host_board_seq(h, board_number - 1)))
        host_set_board_seq(h, board_number - 1, static_cast<int32_t>(t - 1));
}

bool requested(const HOST& h, int board_number)
{
    // The number must already be known to be 1 or more, as bd_seq_import checks before it asks.
    return h.board_remote[board_number - 1][0] != '\0';
}

bool read_text(int fd, int32_t len, int64_t file_size, std::string& text)
{
    // The length comes from the received header, so it is held against the file's size before
    // memory is taken for it. A text cut short also counts as a failure.
    if (len < 0 || len > file_size)
        return false;
    text.resize(static_cast<std::size_t>(len));
    return fd_read_some(fd, text.data(), text.size()) == text.size();
}

// Stores one item; the mark of a plain board rises to the article's time
// on the sender. seq_stored, seq_useless or seq_failed; `bad` when the
// header cannot be an item.
int import_item(HOST& host, BDATA* b, INDEX& item, const std::string& text)
{
    const int bn = item.number;
    if (b->mnotes != 0) {
        // Storing mnotes items does not move the mark; for such a board it rises with the trailer,
        // once the items before it have been handled.
        const MnotesItem it = mn_item_from(item);
        return mnindex_import(b, it, text, peer_name(it.note_host));
    }
    // Number and time are taken before bd_seq_store, which gets the item by reference. The mark
    // also rises for an article that was of no use, so it is not fetched again for that reason.
    const uint32_t sent = item.time;
    const int rc = bd_seq_store(b, item, text);
    if (rc != seq_failed)
        raise_mark(host, bn, sent);
    return rc;
}

} // namespace

// Writes the articles of a plain board from the first one past the mark to the end, in one call.
// Articles that came from the target or have already passed it are left out, which keeps them from
// circling between hosts. A read or write error returns 1, and velk_board_file then drops the
// file.
int bd_seq_put(const ExchangeOut& out, BDATA* b, int32_t target, BOARDSEQ& st, int)
{
    const std::string peer = peer_name(target);
    const int32_t first = bd_first_new(b, st.mark);
    if (first < 0)
        return 0;
    for (int32_t n = first; n <= b->end; ++n) {
        if (bd_probe(b, n) != 1)
            continue; // deleted, or no record there
        INDEX rec;
        std::string text;
        if (idx_read(b, n, rec) != 0 || idx_read_text(b, rec, text) != 0)
            return 1;
        if (rec.origin_host == target)
            continue;
        const bool local = rec.origin_host == 0;
        const PathLine p = exchange_path_line(text, local, velk_def.velk_name, peer);
        const int32_t len = item_length(text, p);
        if (p.passed_peer || len < 0)
            continue;
        INDEX item = rec;
        item.number = st.remote_board;
        // In an exchange item this field carries the sending host's number instead of a place in
        // the text file; the importer refuses mnotes items where it is not positive.
        item.text_offset = velk_def.velk_id;
        item.kind32 = 1;
        // Carries the low byte of the remote board number: board 300 gives 44.
        item.deleted = static_cast<int8_t>(static_cast<uint8_t>(st.remote_board));
        item.text_length = len;
        // An article written here has no origin yet, so it gets this host and its own time; others
        // keep what they came with.
        if (local) {
            item.origin_host = velk_def.velk_id;
            item.orig_time() = rec.time;
        }
        st.first_call = 0;
        if (!write_item(out, item, p, text))
            return 1;
    }
    return 0;
}

// Handles one note for each call and leaves the cursor on the number after it, so the caller can
// start a new file between notes. When no unread note is left, the cursor becomes -1.
int mnindex_export(const ExchangeOut& out, BDATA* b, int32_t target, BOARDSEQ& st, int level)
{
    INDEX note;
    const int32_t n = mnindex_next_unread(b, note, st.cursor, st.mark, 1);
    if (n > b->end || n < 1) {
        st.cursor = -1;
        return 0;
    }
    st.cursor = n;
    const int32_t count = mn_res_count(note);
    const int32_t k = mn_first_new(b, n, count, st.mark);
    MnotesItem id;
    // k outside 1 to count means the note has no new response; the note is then passed over, and
    // the cursor still moves on.
    if (k >= 1 && k <= count && mnindex_noteid(b, note, id) == 0) {
        const std::string peer = peer_name(target);
        for (int32_t i = k; i <= count; ++i) {
            RES r;
            // A response that cannot be read ends this note, not the export.
            if (mn_get_res(b, n, i, r) != 0)
                break;
            bool wrote = false;
            if (!export_response(out, b, note, id, r, target, peer, st, level, wrote))
                return 1;
            if (wrote)
                st.first_call = 0;
        }
    }
    st.cursor = n + 1;
    return 0;
}

// Takes one step in exporting a board. The cursor in st holds the state between calls: 0 is not
// started, a positive number is the note to go on from, and -1 is finished. A missing board, or
// one not written to since the mark, finishes at once with nothing_new set.
int bd_seq_export(const ExchangeOut& out, int32_t target, BOARDSEQ& st, int level)
{
    BDATA* b = st.board >= 1 && st.board <= board_count ? &boards[static_cast<std::size_t>(st.board - 1)] : nullptr;
    if (b != nullptr && b->empty == 0 && st.mark < b->last_write) {
        st.nothing_new = 0;
        if (st.cursor == 0) {
            st.first_call = 1;
            st.cursor = b->start;
        }
        if (b->mnotes != 0)
            return mnindex_export(out, b, target, st, level);
        // A plain board is done in a single call, so it is marked finished beforehand.
        st.cursor = -1;
        return bd_seq_put(out, b, target, st, level);
    }
    st.cursor = -1;
    st.first_call = 0;
    st.nothing_new = 1;
    return 0;
}

// Builds one file of a request by calling bd_seq_export until the board is finished or, unless
// whole is set, the file has reached the size in separate. A positive cursor left in st lets a
// further call go on with the next file. After a failure, the partial file is removed.
int velk_board_file(const std::string& path, int32_t target, BOARDSEQ& st, int level, bool whole, int64_t separate,
                    uint32_t started, void (*wait_signal)())
{
    FileHandle fd(open_retry(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW));
    if (!fd.ok()) {
        error_report(ERR_CREATE_OPEN, path);
        return export_failed;
    }
    const ExchangeOut out{fd.get(), path};
    auto fail = [&] {
        fd.reset();
        remove_path(path);
        return export_failed;
    };
    // This byte stands before any item, so a file of size 1 is empty and the final test asks for
    // more than 1.
    if (!fd_write_all(fd.get(), std::string_view("\xFF", 1))) {
        error_report(ERR_WRITE, path);
        return fail();
    }
    do {
        const uint32_t t = now();
        // The first comparison keeps the unsigned difference from wrapping when the mark lies
        // ahead of the clock. A mark 32 days old gives 2764800 against a limit of 2678400, and the
        // request is refused.
        if (t > st.mark && t - st.mark > mark_age_limit) {
            velk_log_echo(str_format("!sequencer maybe broken %lu %s (board %d)", static_cast<unsigned long>(st.mark),
                                     time_format(st.mark, 3), st.remote_board));
            return fail();
        }
        if (bd_seq_export(out, target, st, level) != 0)
            return fail();
        if (wait_signal != nullptr)
            wait_signal();
    } while (st.cursor > 0 && (whole || fd_file_size(fd.get()) < separate));
    // The trailer belongs to the last file of a board. While the cursor is positive more files
    // follow, and an early trailer would raise the requester's mark past items it has not
    // received.
    if (st.cursor < 0 && st.nothing_new == 0 && !write_trailer(out, st.remote_board, started))
        return fail();
    return fd_file_size(fd.get()) > 1 ? export_ready : export_nothing;
}

// Reads items one after another and stores them until the trailer or the first one that cannot be
// used. Items stored before that stay stored. Returns 1 if the file cannot be opened, otherwise 0,
// with problems noted in the log.
int bd_seq_import(const std::string& path, HOST& host)
{
    FileHandle fd(open_read(path));
    if (!fd.ok())
        return 1;
    const int64_t size = fd_file_size(fd.get());
    char first = 0;
    if (fd_read_some(fd.get(), &first, 1) != 1 || static_cast<uint8_t>(first) != velk_marker) {
        velk_log(" first byte of the file is incorrect");
        return 0;
    }
    int written = 0, useless = 0;
    std::string last_board;
    for (;;) {
        IndexBytes raw{};
        if (velkread(fd.get(), raw, velk_marker) != 0) {
            velk_log(" incorrect header");
            break;
        }
        INDEX item = index_decode(raw);
        const int bn = item.number;
        // The range is tested first because the number indexes the boards. The board must also
        // have been requested from this host, so a neighbour cannot write into others.
        if (bn < 1 || bn > board_count || boards[static_cast<std::size_t>(bn - 1)].empty != 0 || !requested(host, bn)) {
            velk_log(" incorrect board number");
            // Reading stops instead of skipping, as in the other error cases: the header is the
            // only guide to where the next item begins.
            break;
        }
        BDATA* b = &boards[static_cast<std::size_t>(bn - 1)];
        if (item.text_length == 0) {
            raise_mark(host, bn, item.time);
            velk_log(" sequencer update only");
            break;
        }
        std::string text;
        // The text is read last, after the header has passed its checks, since reading moves the
        // file position.
        if (!exchange_item_sane(item) || (b->mnotes != 0 && item.text_offset <= 0) ||
            !read_text(fd.get(), item.text_length, size, text)) {
            velk_log(" incorrect header");
            break;
        }
        const int rc = import_item(host, b, item, text);
        // Stopping here keeps the trailer from being read, so the mark does not rise past the item
        // that failed and it can be requested again.
        if (rc == seq_failed) {
            velk_logf(" error on writing to %s", field_view(b->name));
            break;
        }
        ++(rc == seq_stored ? written : useless);
        last_board = std::string(field_view(b->name));
        con_printf(" %d written (%d useless) to %s\r", written, useless, last_board);
    }
    if (written + useless > 0)
        velk_log(str_format(" %d written (%d useless) to %s", written, useless, last_board));
    return 0;
}

std::string velk_board_file_name(int line, int serial, int n)
{
    return str_format("k_rb%02d_%03d_%04d.tmp", line, serial, n);
}

void velk_import_boards(HOST& host, const std::string& dir, int line)
{
    std::vector<DirEntry> entries;
    list_dir(dir, entries); // sorted by name: the numbers are zero-padded
    const std::string prefix = str_format("k_rb%02d_%03d_", line, static_cast<int>(host.serial));
    for (const DirEntry& e : entries) {
        // The 8 characters after the prefix are the four digits and ".tmp". The prefix holds line
        // and serial, so files of other lines or hosts are left alone.
        if (!e.is_regular || e.name.size() != prefix.size() + 8 || e.name.compare(0, prefix.size(), prefix) != 0 ||
            !e.name.ends_with(".tmp"))
            continue;
        const std::string path = dir + "/" + e.name;
        bd_seq_import(path, host);
        // The file goes whatever the import returned, so it is not read a second time; what was
        // not stored has to come with a later request.
        remove_path(path);
    }
}

} // namespace kavo
