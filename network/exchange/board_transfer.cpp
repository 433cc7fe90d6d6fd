// The board exchange of a network session: request lines, answers, the
// serving side's export files and the after-call import.
#include "network/exchange/board_transfer.h"

#include "areas/tree/area_tree.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/files/locks.h"
#include "core/files/paths.h"
#include "core/term/line_driver.h"
#include "core/term/term_input.h"
#include "core/text/ascii.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "network/velk/host_records.h"
#include "network/exchange/mail_queue.h"
#include "network/velk/velk_files.h"
#include "network/velk/velk_peer.h"
#include "network/velk/velk_session.h"
#include "network/exchange/vlink_exchange.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace kavo {

namespace {

constexpr int request_wait = 10; // seconds per request line
constexpr int answer_wait = 60;  // seconds per answer line
// The check in velk_send_boards lets this many request lines through plus one more line for the
// closing "[ALL]".
constexpr int max_requests = 100;
constexpr int max_answers = 9999; // the file names hold four digits
// The requester stays a day inside the server's 30-day limit.
constexpr int mark_days_max = 29;

// Strips the line end and trailing spaces; leading bytes stay. The result points into the caller's
// buffer, so it holds only until the next line is read into it.
std::string_view trimmed(const char* line)
{
    std::string_view s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.remove_suffix(1);
    return s;
}

// The decimal numbers of text separated by '/'; false when one is not one.
bool read_numbers(std::string_view text, std::vector<unsigned long>& out)
{
    while (true) {
        const std::size_t slash = text.find('/');
        const std::string_view part = text.substr(0, slash);
        unsigned long v = 0;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
        // from_chars takes no sign or leading blank for an unsigned type and reports overflow
        // through ec; the end check refuses trailing bytes. "12/5" gives 12 and 5, while "12/"
        // fails on its empty last part and a fifth number fails on the size. After false, out may
        // hold the numbers read so far.
        if (part.empty() || ec != std::errc() || end != part.data() + part.size() || out.size() >= 4)
            return false;
        out.push_back(v);
        if (slash == std::string_view::npos)
            return true;
        text.remove_prefix(slash + 1);
    }
}

// Passed to velk_board_file as its per-chunk callback. The requester skips the line, but its
// answer_wait starts anew, so a long export doesn't time out there.
void send_wait() { velk_send_line("[WAIT]"); }

// Line, serial and n must be the ones velk_import_boards looks for, as the import finds the
// received files by this name alone.
std::string board_file_path(const HOST& h, int n)
{
    return std::string(temp_path(velk_board_file_name(cur_task->line_no, h.serial, n)));
}

// Serves one request with as many files as its export takes.
bool serve_request(int32_t peer, BOARDSEQ& st, int protocol, int level)
{
    const std::string tmp(field_view(cur_task->tmpfile));
    const std::string offered = "b_" + std::string(field_view(boards[static_cast<std::size_t>(st.board - 1)].name));
    // Taken once before the first chunk: articles stored while the files are built and sent are
    // then not covered by the trailer's time.
    const uint32_t started = now();
    st.cursor = 0;
    do {
        // From protocol 4 on the whole request goes into one file. Below it a file stops growing
        // at velk_separate bytes and the cursor stays above 0, so the loop builds the next one
        // under the same temporary name.
        const int rc = velk_board_file(tmp, peer, st, level, protocol >= 4, velk_def.velk_separate, started, send_wait);
        if (rc == export_failed)
            return false;
        if (rc == export_nothing) {
            velk_send_line("[NOTHING]");
        } else {
            velk_send_line("[SEND]");
            if (!velk_send_file(tmp, offered, protocol))
                return false;
        }
    } while (st.cursor > 0);
    return true;
}

} // namespace

std::string board_request_line(std::string_view name, int board, uint32_t mark)
{
    // Board 12 with mark 1000 gives "name/12/1000/243/4294966295". The complement is taken in 32
    // bits before it is widened, which the parser's comparison relies on.
    return str_format("%s/%d/%lu/%d/%lu", name, board, static_cast<unsigned long>(mark), 255 - board,
                      static_cast<unsigned long>(~mark));
}

bool parse_board_request(std::string_view line, int level, std::string& name, BOARDSEQ& st)
{
    // The name ends at the first slash, so it can't contain one itself. An empty name, or one of
    // host_remote_size characters or more, is refused.
    const std::size_t slash = line.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash >= host_remote_size)
        return false;
    std::vector<unsigned long> v;
    if (!read_numbers(line.substr(slash + 1), v))
        return false;
    if (level >= 8 ? v.size() != 4 : v.size() != 2)
        return false;
    // Both ranges are checked before the values are narrowed to 16 and 32 bits, as unsigned long
    // may be wider than the mark.
    if (v[0] < 1 || v[0] > static_cast<unsigned long>(board_count) || v[1] > 0xFFFFFFFFul)
        return false;
    const uint32_t mark = static_cast<uint32_t>(v[1]);
    if (level >= 8 && (v[2] != 255 - v[0] || v[3] != static_cast<unsigned long>(~mark)))
        return false;
    // Written after the last check, so a refused line leaves name and st untouched. The reset
    // leaves board at -1 until the caller looks it up.
    name = std::string(line.substr(0, slash));
    st = BOARDSEQ{};
    st.remote_board = static_cast<int16_t>(v[0]);
    st.mark = mark;
    return true;
}

int board_for_request(std::string_view name, const HOST& h)
{
    // A level above 9 counts as 0, which keeps the index inside the flags. A matching board the
    // level may not read is passed over, and a later one of the same name can still serve.
    const std::size_t level = h.download_level <= 9 ? h.download_level : 0;
    for (int i = 0; i < board_count; ++i) {
        const BDATA& b = boards[static_cast<std::size_t>(i)];
        if (b.empty == 0 && equal_nocase(field_view(b.name), name) && b.flag[level] >= FLAG_READ)
            return i + 1;
    }
    return -1;
}

bool velk_request_boards(HOST& h, int protocol)
{
    velk_send_line("[BOARD]");
    const int days = std::clamp(velk_def.velk_boardlimit, 1, mark_days_max);
    // A limit of 40 is clamped to 29 days, so the floor lies 2505600 seconds back. An older mark,
    // 0 included, is raised to it, also in h, from where velk_import stores it later.
    const uint32_t floor = now() - static_cast<uint32_t>(days) * 86400u;
    for (int i = 0; i < board_count; ++i) {
        const std::string_view remote = field_view(h.board_remote[i]);
        if (boards[static_cast<std::size_t>(i)].empty != 0 || remote.empty())
            continue;
        uint32_t mark = static_cast<uint32_t>(host_board_seq(h, i));
        if (mark < floor) {
            mark = floor;
            host_set_board_seq(h, i, static_cast<int32_t>(mark));
        }
        velk_send_line(board_request_line(remote, i + 1, mark));
    }
    velk_send_line("[ALL]");
    std::array<char, 512> line{};
    for (int n = 0;;) {
        if (wait_string_line(line, answer_wait) != 0)
            return false;
        // Keywords are found anywhere in their line, as everywhere in the
        // protocol (a transfer's end may leave bytes before them).
        const std::string_view s(line.data());
        if (s.find("[DONE]") != std::string_view::npos)
            return true;
        const bool send = s.find("[SEND]") != std::string_view::npos;
        if (!send && s.find("[NOTHING]") == std::string_view::npos)
            continue; // "[WAIT]" and other lines
        // "[NOTHING]" answers count too, so the numbers in the file names can have gaps but keep
        // the order of arrival.
        if (++n > max_answers)
            return false;
        if (send && !velk_receive_file(board_file_path(h, n), protocol))
            return false;
    }
}

// Reads all requests up to "[ALL]" before it answers the first; a single malformed line fails the
// session with nothing served.
bool velk_send_boards(HOST& h, int protocol, int level)
{
    std::vector<BOARDSEQ> requests;
    std::array<char, 512> line{};
    for (int i = 0;; ++i) {
        if (i > max_requests || wait_string_line(line, request_wait) != 0)
            return false;
        const std::string_view s = trimmed(line.data());
        if (s.find("[ALL]") != std::string_view::npos)
            break;
        std::string name;
        BOARDSEQ st;
        if (!parse_board_request(s, level, name, st))
            return false;
        // -1 when no board may serve the name. The request is then skipped below without an answer
        // line, which works because the requester waits for "[DONE]" and doesn't match answers to
        // requests.
        st.board = static_cast<int16_t>(board_for_request(name, h));
        requests.push_back(st);
    }
    std::string peer_name;
    const int32_t peer = neighbour_ident(h, peer_name);
    for (BOARDSEQ& st : requests)
        if (st.board > 0 && !serve_request(peer, st, protocol, level))
            return false;
    line_drain();
    velk_send_line("[DONE]");
    return true;
}

void velk_import(HOST& h)
{
    velk_import_vlink(h, velk_rvlink_path());
    velk_import_mail();
    // Raises the marks in h in memory; they reach the stored record in the steps below, so this
    // has to come first.
    velk_import_boards(h, temp_private_dir, cur_task->line_no);
    // Held over the read, merge and write, and the record is read afresh: writing h itself would
    // overwrite whatever else changed in the stored record during the call.
    MemLock hold = lock_mem();
    HOST disk{};
    if (host_read(h.serial, disk) != 0)
        return;
    // Marks only rise: 1500 in h replaces a stored 1000 but not a stored 2000. The casts matter
    // because the times are kept in signed fields, where those from 2^31 on would compare as
    // negative.
    for (int i = 0; i < board_count; ++i)
        if (static_cast<uint32_t>(host_board_seq(h, i)) > static_cast<uint32_t>(host_board_seq(disk, i)))
            host_set_board_seq(disk, i, host_board_seq(h, i));
    host_write(disk);
}

void board_transfer_install()
{
    // The session reaches this code through these pointers; other entries of velk_exchange are
    // left as they are.
    velk_exchange.request_boards = velk_request_boards;
    velk_exchange.serve_boards = velk_send_boards;
    velk_exchange.import = velk_import;
}

} // namespace kavo
