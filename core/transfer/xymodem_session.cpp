// The X-modem and Y-modem session calls: open or create the file, print the
// messages, run the engine over the line, cancel and clean up on failure.
#include "core/transfer/xymodem_session.h"

#include "core/base/config.h"
#include "core/base/console_output.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/files/error.h"
#include "core/term/session_timers.h"
#include "core/term/term_output.h"
#include "core/text/text_util.h"
#include "core/transfer/received_file.h"
#include "core/transfer/transfer_line.h"
#include "platform/file_times.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace kavo {
namespace {

constexpr int err_cantopen = 4;
constexpr int err_create = 6;
constexpr int err_write = 8;

std::string_view title_of(const INDEX& idx)
{
    return std::string_view(idx.title, strnlen(idx.title, sizeof idx.title));
}

void show_info(const INDEX& idx, int64_t size, bool blocks)
{
    if (cur_task->velk_session)
        return;
    std::string_view fmt = message_text(message_index("xinfo"));
    auto n = static_cast<uint32_t>(size);
    if (blocks)
        term_printf(fmt, title_of(idx), n, static_cast<uint32_t>((size + 1023) / 1024));
    else
        term_printf(fmt, title_of(idx), n);
}

void cancel_transfer(bool aborted)
{
    if (aborted)
        con_puts("\naborted");
    line_send_raw(xmodem_cancel_bytes());
}

// Runs a sender; true when it finished.
bool run_sender(XySendSetup setup, SentFile* file)
{
    XyReader reader = [file](std::span<uint8_t> buf) { return file ? file->read(buf) : std::size_t{0}; };
    XySender sender(std::move(setup), reader, transfer_now());
    xy_run(sender, [](const XyEvent&) { return true; });
    return sender.state() == XyState::done;
}

// The receiving side's handling of engine events: the file, the index
// record and the binary mark.
class Receipt {
public:
    Receipt(INDEX& idx, std::string_view path) : idx_(idx), path_(path), file_(path) {}

    bool created() const { return file_.ok(); }
    bool committed() const { return committed_; }

    bool on_event(const XyEvent& e)
    {
        switch (e.kind) {
        case XyEvent::Kind::header: return header(e);
        case XyEvent::Kind::data: return data(e.bytes);
        case XyEvent::Kind::file_end: return file_end();
        default: return true;
        }
    }

private:
    bool header(const XyEvent& e)
    {
        std::size_t n = std::min(e.name.size(), sizeof idx_.title - 1);
        std::memset(idx_.title, 0, sizeof idx_.title);
        std::memcpy(idx_.title, e.name.data(), n);
        idx_.file_size() = static_cast<int32_t>(e.size);
        idx_.time = e.mtime ? e.mtime : session_clock.now();
        declared_ = e.size;
        return true;
    }

    bool data(std::string_view bytes)
    {
        if (!file_.write(bytes)) {
            error_notice(err_write, path_);
            return false;
        }
        if (has_binary_chars(bytes))
            idx_.binary() = 1;
        written_ += static_cast<int64_t>(bytes.size());
        return true;
    }

    bool file_end()
    {
        if (declared_ >= 0 && written_ != declared_)
            return true;
        committed_ = file_.commit(declared_ >= 0 ? idx_.time : 0);
        if (!committed_)
            error_notice(err_write, path_);
        return committed_;
    }

    INDEX& idx_;
    std::string path_;
    ReceivedFile file_;
    int64_t declared_ = -1;
    int64_t written_ = 0;
    bool committed_ = false;
};

} // namespace

int xmodem_send(INDEX& idx, std::string_view path, bool k1)
{
    SentFile file(path);
    auto status = file_status(std::string(path));
    if (!file.ok() || !status) {
        error_report(err_cantopen, path);
        return 1;
    }
    LineTransfer scope(true);
    transfer_msg("xdown");
    cur_task->xfer_start = session_clock.now();
    show_info(idx, status->size, false);
    XySendSetup setup;
    setup.k1 = k1;
    setup.size = status->size;
    setup.t = xy_timings();
    if (!run_sender(std::move(setup), &file)) {
        cancel_transfer(true);
        transfer_msg("downfail");
        return 1;
    }
    transfer_msg("downsuccess");
    return 0;
}

int64_t xmodem_receive(INDEX& idx, std::string_view path)
{
    LineTransfer scope(true);
    transfer_msg("xup");
    idx.file_size() = 0;
    Receipt receipt(idx, path);
    if (!receipt.created()) {
        error_report(err_create, path);
        cancel_transfer(true);
        transfer_msg("upfail");
        return -1;
    }
    XyReceiveSetup setup;
    setup.t = xy_timings();
    XyReceiver receiver(setup, transfer_now());
    xy_run(receiver, [&](const XyEvent& e) { return receipt.on_event(e); });
    if (receiver.state() != XyState::done || !receipt.committed()) {
        cancel_transfer(true);
        transfer_msg("upfail");
        return -1;
    }
    idx.file_size() = static_cast<int32_t>(receiver.written());
    transfer_msg("upsuccess");
    return receiver.written();
}

int ymodem_send(INDEX* idx, std::string_view path, int batch)
{
    // A batch member sent in this session whose batch has not ended yet (a
    // session that ends meanwhile leaves nothing for the line's next one).
    const bool continues = std::exchange(cur_task->ybatch_open, uint8_t{0}) != 0;
    XySendSetup setup;
    setup.purge_first = !continues;
    setup.ymodem = true;
    setup.batch = batch;
    setup.skipc = sys_def.skipc != 0;
    setup.t = xy_timings();
    // A batch that goes on has its flow control off already; it comes back
    // on when the batch ends or this member fails. (Not kept in an optional:
    // its end may raise the drop point, which an optional's reset may not.)
    LineTransfer scope = continues ? LineTransfer(true, true) : LineTransfer(LineTransfer::Later{});
    std::optional<SentFile> file;
    if (batch != -1 && idx != nullptr) {
        file.emplace(path);
        auto status = file_status(std::string(path));
        if (!file->ok() || !status) {
            error_report(err_cantopen, path);
            return 1;
        }
        setup.name = std::string(title_of(*idx));
        setup.size = status->size;
        setup.mtime = status->mtime;
    } else {
        setup.batch = -1;
    }
    if (!continues)
        scope.begin(true);
    if (setup.batch == 0)
        transfer_msg("ydown");
    else if (setup.batch == 1)
        transfer_msg("ydownb");
    cur_task->xfer_start = session_clock.now();
    if (idx != nullptr && setup.batch != -1)
        show_info(*idx, setup.size, true);
    if (!run_sender(std::move(setup), file ? &*file : nullptr)) {
        cancel_transfer(true);
        transfer_msg("downfail");
        return 1;
    }
    if (batch == 1) {
        scope.keep_input(); // the receiver asks for the next header at once
        scope.keep_flow_off();
        cur_task->ybatch_open = 1;
    } else {
        // In a network session the receiver's answer to the file follows at
        // once: it stays for the session to read.
        if (batch == 0 && cur_task->velk_session)
            scope.keep_input();
        transfer_msg("downsuccess");
    }
    return 0;
}

int64_t ymodem_receive(INDEX& idx, std::string_view path, bool g, bool read_end)
{
    LineTransfer scope(true);
    transfer_msg(g ? "yupg" : "yup");
    Receipt receipt(idx, path);
    if (!receipt.created()) {
        error_report(err_create, path);
        cancel_transfer(true);
        transfer_msg("upfail");
        return ymodem_failed;
    }
    XyReceiveSetup setup;
    setup.ymodem = true;
    setup.g = g;
    setup.read_end = read_end;
    setup.t = xy_timings();
    if (cur_task->velk_session)
        setup.t.first_sleep = 0;
    XyReceiver receiver(setup, transfer_now());
    xy_run(receiver, [&](const XyEvent& e) { return receipt.on_event(e); });
    if (!receipt.committed()) {
        const bool ended = receiver.batch_ended();
        if (!ended) {
            cancel_transfer(true);
            if (receiver.written() > 0)
                con_puts("file too short\n");
        }
        transfer_msg("upfail");
        return ended ? ymodem_batch_ended : ymodem_failed;
    }
    if (receiver.another_file())
        line_send_raw(xmodem_cancel_bytes());
    transfer_msg("upsuccess");
    return receiver.declared_size();
}

} // namespace kavo
