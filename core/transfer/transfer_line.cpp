// Moving X/Y-modem engine bytes over the current line.
#include "core/transfer/transfer_line.h"

#include "core/base/config.h"
#include "core/base/console_output.h"
#include "core/defs/definitions.h"
#include "core/files/file_access.h"
#include "core/term/line_driver.h"
#include "core/term/message_text.h"
#include "core/term/term_input.h"
#include "platform/thread.h"

#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <utility>

namespace kavo {
namespace {

XyTimings timings;

constexpr uint64_t console_every_ms = 100;

// The engine's console texts, written out at most every console_every_ms (a
// progress line per block would cost the console a write per block) and
// when the transfer ends. Nothing is left out, only gathered.
class ConsoleText {
public:
    ConsoleText() = default;
    ~ConsoleText() { write(); }
    ConsoleText(const ConsoleText&) = delete;
    ConsoleText& operator=(const ConsoleText&) = delete;

    void add(std::string_view text, uint64_t now)
    {
        pending_ += text;
        if (now - last_ >= console_every_ms) {
            write();
            last_ = now;
        }
    }

private:
    void write()
    {
        if (!pending_.empty())
            con_puts(std::exchange(pending_, {}));
    }

    std::string pending_;
    uint64_t last_ = 0;
};

void set_flow(bool on)
{
    if (transfer_flow != nullptr)
        transfer_flow(on);
    else
        line_flow(on ? 1 : 0);
}

// Hands the engine's output on: events first (a purge must not eat the
// answer that follows it), then the bytes for the line, then the texts.
void flush(XyEngine& engine, const XyEventSink& sink, ConsoleText& console)
{
    for (const XyEvent& e : engine.take_events()) {
        if (e.kind == XyEvent::Kind::purge)
            line_purge(0);
        else if (!sink(e))
            engine.abort();
    }
    line_send_raw(engine.take_wire());
    console.add(engine.take_console(), transfer_now());
}

// The session's thread reads the line itself while the engine runs (see
// line_read_wait); the line's own thread takes over again on every way out.
class ReadingScope {
public:
    ReadingScope() = default;
    ~ReadingScope() { line_read_wait_end(); }
    ReadingScope(const ReadingScope&) = delete;
    ReadingScope& operator=(const ReadingScope&) = delete;
};

} // namespace

void (*transfer_flow)(bool on) = nullptr;

XyTimings xy_timings()
{
    XyTimings t = timings;
    t.byte_wait = std::max(sys_def.xmtimeout, 1) * 1000;
    // The site may shorten the receiver's first wait (xmwait); a shorter
    // one set by set_xy_timings stays.
    t.first_sleep = std::min(t.first_sleep, std::clamp(sys_def.xmwait, 0, 60) * 1000);
    return t;
}

XyTimings set_xy_timings(const XyTimings& t)
{
    return std::exchange(timings, t);
}

uint64_t transfer_now()
{
    return tick_ms();
}

void line_send_raw(std::string_view bytes)
{
    line_write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

void xy_run(XyEngine& engine, const XyEventSink& sink)
{
    // Input is taken a block's rest at a time, never past what the engine
    // takes without answering: what follows stays on the line (a batch's
    // next request, or input the end of the transfer discards).
    std::array<uint8_t, 2048> buf{};
    ConsoleText console;
    ReadingScope reading;
    for (;;) {
        flush(engine, sink, console);
        if (engine.state() != XyState::running)
            return;
        line_check();
        const std::size_t want = std::min(engine.quiet_bytes(), buf.size());
        if (const std::size_t n = line_read(std::span(buf).first(want)); n > 0) {
            const uint64_t now = transfer_now();
            for (std::size_t i = 0; i < n; ++i)
                engine.byte(buf[i], now);
            continue;
        }
        uint64_t now = transfer_now();
        if (now >= engine.deadline()) {
            engine.tick(now);
            continue;
        }
        line_read_wait(static_cast<int>(std::min<uint64_t>(engine.deadline() - now, 200)));
    }
}

void transfer_msg(std::string_view key)
{
    if (!cur_task->velk_session)
        put_msg(message_index(key));
}

LineTransfer::LineTransfer(bool flow_off, bool already_off)
    : begun_(true), flow_off_(flow_off), unwinding_(std::uncaught_exceptions())
{
    cur_task->binary_input = flow_off_ ? 1 : 0;
    if (flow_off_ && !already_off)
        set_flow(false);
}

void LineTransfer::begin(bool flow_off)
{
    begun_ = true;
    flow_off_ = flow_off;
    unwinding_ = std::uncaught_exceptions();
    cur_task->binary_input = flow_off_ ? 1 : 0;
    if (flow_off_)
        set_flow(false);
}

LineTransfer::~LineTransfer() noexcept(false)
{
    if (!begun_)
        return;
    if (std::uncaught_exceptions() > unwinding_) {
        cur_task->binary_input = 0;
        return;
    }
    // What the peer still sends belongs to the transfer (a streaming
    // sender's blocks on their way when the transfer failed): it is thrown
    // away while the line still passes it unchanged, and only then does flow
    // control come back, so no 0x13 in it can hold the host's output as an
    // XOFF that no XON will ever release.
    try {
        if (!keep_input_)
            line_discard();
    } catch (...) {
        cur_task->binary_input = 0;
        throw;
    }
    cur_task->binary_input = 0;
    if (flow_off_ && !keep_flow_off_)
        set_flow(true);
    cur_task->break_flag = 0;
}

SentFile::SentFile(std::string_view path) : fp_(fopen_retry(path, "rb"))
{
    cur_task->fp1 = fp_;
}

SentFile::~SentFile()
{
    // A report of an error may have closed the slot's stream already.
    if (cur_task->fp1 == fp_ && fp_ != nullptr) {
        close_file(fp_);
        cur_task->fp1 = nullptr;
    }
}

bool SentFile::ok() const
{
    return fp_ != nullptr && cur_task->fp1 == fp_;
}

std::size_t SentFile::read(std::span<uint8_t> buf)
{
    return ok() ? std::fread(buf.data(), 1, buf.size(), fp_) : 0;
}

} // namespace kavo
