// One file carried inside a network session, and the session's work files.
#include "network/velk/velk_files.h"

#include "core/base/task.h"
#include "core/files/index_file.h"
#include "core/files/paths.h"
#include "core/term/line_driver.h"
#include "core/term/session_timers.h"
#include "core/term/term_input.h"
#include "core/text/formatter.h"
#include "core/transfer/ish_session.h"
#include "core/transfer/transfer_line.h"
#include "core/transfer/xymodem_session.h"
#include "network/velk/velk_engine.h"
#include "network/velk/velk_log.h"
#include "platform/file_share.h"
#include "platform/file_times.h"

#include <algorithm>
#include <cstring>

namespace kavo {

// Moves one file per call over the current line, by ISH or Y-modem depending on the protocol
// number. Received data goes into a work file named after the line number and takes its final name
// only once it is complete. Y-modem adds a handshake on top: the receiver repeats "[SUCCESS]"
// until the sender answers "[CONFIRMED]", and discards the file if that answer does not come.
VelkExchange velk_exchange;

namespace {

constexpr int ish_os_code = 0xFF;
constexpr int ack_wait = 30;
constexpr int confirm_wait = 2;
constexpr int confirm_limit = 30; // seconds the receiver keeps asking

std::string line_file(std::string_view fmt)
{
    return std::string(temp_path(str_format(fmt, static_cast<int>(cur_task->line_no))));
}

} // namespace

std::string velk_work_path() { return line_file("k_velk%02d.tmp"); }
std::string velk_rvlink_path() { return line_file("k_rvl%02d.tmp"); }

std::string velk_rmail_path(int n)
{
    return std::string(temp_path(str_format("k_rm%02d_%02d.tmp", static_cast<int>(cur_task->line_no), n)));
}

bool velk_send_file(std::string_view path, std::string_view offered, int protocol)
{
    auto st = file_status(std::string(path));
    if (!st)
        return false;
    INDEX idx{};
    idx.file_size() = static_cast<int32_t>(std::min<int64_t>(st->size, INT32_MAX));
    idx.time = idx.time2 = st->mtime;
    // Copies at most one byte less than the title holds; the zeroed record supplies the
    // terminator, so longer names are cut.
    std::memcpy(idx.title, offered.data(), std::min(offered.size(), sizeof idx.title - 1));
    if (velk_ish(protocol)) {
        if (ish_send(idx, path, ish_os_code, protocol) != 0)
            return false;
        line_send_raw(".\r");
    } else {
        if (ymodem_send(&idx, path, 0) != 0)
            return false;
        if (wait_string("[SUCCESS]\n", ack_wait) != 0)
            return false;
        // This answer ends the repeat loop in velk_receive_file; without it the receiver drops a
        // file it already has in full.
        line_send_raw("[CONFIRMED]\r");
    }
    line_drain();
    velk_log_echo(str_format(" send '%s' %ldbytes", offered, static_cast<long>(st->size)));
    return true;
}

bool velk_receive_file(std::string_view final_path, int protocol)
{
    const std::string work = velk_work_path();
    remove_path(work);
    INDEX idx{};
    int64_t got = velk_ish(protocol) ? ish_receive(idx, work, nullptr)
                                     : ymodem_receive(idx, work, protocol == 5, false);
    // A count of 0 fails like a negative one, so an empty file is not accepted.
    if (got < 1) {
        remove_path(work);
        return false;
    }
    if (!velk_ish(protocol)) {
        const uint32_t start = session_clock.now();
        bool confirmed = false;
        // Each try waits up to 2 seconds, so a silent sender gets about 15 requests before the 30
        // seconds are up.
        while (!confirmed && session_clock.now() - start < confirm_limit) {
            line_send_raw("[SUCCESS]\r");
            confirmed = wait_string("[CONFIRMED]\n", confirm_wait) == 0;
        }
        if (!confirmed) {
            remove_path(work);
            return false;
        }
    }
    const std::string target(final_path);
    // The earlier target is removed only after transfer and handshake succeeded; a failed rename
    // then leaves neither file.
    remove_path(target);
    if (!rename_replace_path(work, target)) {
        remove_path(work);
        return false;
    }
    const std::string name(idx.title, strnlen(idx.title, sizeof idx.title));
    velk_log_echo(str_format(" received '%s' %ldbytes", name, static_cast<long>(got)));
    return true;
}

} // namespace kavo
