// The thin driver between the transfer engines and the current line: the
// engine's bytes go out through the line-driver wrappers, the caller's bytes
// and the clock come in, progress texts go to the local console.
#pragma once

#include "core/transfer/xymodem.h"

#include <cstdio>
#include <functional>
#include <string_view>

namespace kavo {

// Waits used by the X/Y-modem transfers of every line. The byte wait comes
// from `xmtimeout` when the transfer starts, the receiver's wait before its
// first request from `xmwait` (at most). Tests may shorten the others.
XyTimings xy_timings();
XyTimings set_xy_timings(const XyTimings& t); // returns the old ones

// Milliseconds of the transfer clock.
uint64_t transfer_now();

// Handles an engine event other than purge; false gives the transfer up.
using XyEventSink = std::function<bool(const XyEvent&)>;

// Runs the engine over the current line until it is done or has failed,
// checking the carrier while it waits (a lost carrier leaves the session
// through the drop point).
void xy_run(XyEngine& engine, const XyEventSink& sink);

// Turns the current line's software flow control on or off around a
// transfer. The program's main points it at the modem's (which also sends
// the modem its flow command); unset, the line's flow bits are set directly.
extern void (*transfer_flow)(bool on);

// Sends bytes raw to the current line.
void line_send_raw(std::string_view bytes);

// Prints the message of message.def with this key to the caller, except on
// network sessions.
void transfer_msg(std::string_view key);

// One transfer on the current line: with flow_off (binary transfers) the
// software flow control is off and input bytes pass the line unchanged
// while it lasts; at the end pending input is discarded (still passing
// unchanged), then flow control is back on and the break flag cleared. When the session is left
// through the drop point the line is not touched any more. already_off: a
// transfer that continues the one before, which left flow control off.
// A transfer made with `later` touches nothing until begin(); its
// destructor then does nothing if it never began.
class LineTransfer {
public:
    struct Later {};
    explicit LineTransfer(bool flow_off, bool already_off = false);
    explicit LineTransfer(Later) {}
    void begin(bool flow_off);
    // May raise the drop point (a caller gone while the input is discarded);
    // never while the session already unwinds through it.
    ~LineTransfer() noexcept(false);
    LineTransfer(const LineTransfer&) = delete;
    LineTransfer& operator=(const LineTransfer&) = delete;

    // The transfer goes on right after this one (a member of a Y-modem
    // batch): the peer's next request is already on its way, so the input
    // is kept.
    void keep_input() { keep_input_ = true; }
    // ... and its flow control stays off: switching it on and off again
    // between the two would purge that request on a modem line and send
    // the modem's flow commands into the middle of the batch.
    void keep_flow_off() { keep_flow_off_ = true; }

private:
    bool begun_ = false;
    bool flow_off_ = false;
    bool keep_flow_off_ = false;
    bool keep_input_ = false;
    int unwinding_ = 0;
};

// The file being sent, held in the session's first stream slot so that a
// drop closes it; closed when the object goes.
class SentFile {
public:
    explicit SentFile(std::string_view path);
    ~SentFile();
    SentFile(const SentFile&) = delete;
    SentFile& operator=(const SentFile&) = delete;

    bool ok() const;
    std::size_t read(std::span<uint8_t> buf);

private:
    std::FILE* fp_ = nullptr;
};

} // namespace kavo
