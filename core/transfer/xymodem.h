// The X-modem and Y-modem engines: a sender and a receiver that take the
// peer's bytes and clock readings (milliseconds of a monotonic clock) and
// give the bytes to send, progress texts for the console and events. They
// cover 128- and 1024-byte blocks, checksum and CRC, retries, the Y-modem
// header block 0 and batch end, and Y-modem-G streaming. No I/O: a sender
// reads the file through the function it is given, a receiver hands its data
// out as events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavo {

namespace xy {
constexpr uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18;
constexpr uint8_t BRK = 0x03, CRC_REQ = 'C', G_REQ = 'G', PAD = 0x1A, BS = 0x08;
} // namespace xy

// The cancel sequence: 8 CAN, then 8 BS.
std::string_view xmodem_cancel_bytes();

// Waits of the protocol in milliseconds.
struct XyTimings {
    int start_wait = 60000;      // sender: for the receiver's first request
    int ack_wait = 3000;         // sender: for the answer to a block
    int header_ack_wait = 10000; // sender: for the answer to the header
    int skipc_pause = 1000;      // sender: pause instead of the second "C"
    int first_sleep = 10000;     // receiver: before the first request
    int request_every = 4000;    // receiver: between requests
    int between_blocks = 4000;   // receiver: silence before the answer is repeated
    int header_resync = 20000;   // receiver: for the next header after a bad one
    int byte_wait = 10000;       // receiver: for each byte of a block
};

enum class XyState { running, done, failed };

// What the engine asks of its driver, in order.
struct XyEvent {
    enum class Kind {
        purge,     // discard pending input
        header,    // receiver: a Y-modem header (name, size, mtime; 0: now)
        start,     // receiver: the first data block arrives
        data,      // receiver: bytes for the file
        file_end,  // receiver: the sender's EOT was acknowledged
    } kind;
    std::string bytes;
    std::string name;
    int64_t size = 0;
    uint32_t mtime = 0;
};

// Common output of both engines.
class XyEngine {
public:
    virtual ~XyEngine() = default;
    // A byte from the peer.
    virtual void byte(uint8_t c, uint64_t now) = 0;
    // The clock reached deadline() with no byte.
    virtual void tick(uint64_t now) = 0;
    // How many of the peer's next bytes the engine takes without answering
    // or changing its course (the rest of a block); at least 1. A driver may
    // hand over that many at once, and none that the engine may leave unread.
    virtual std::size_t quiet_bytes() const { return 1; }

    XyState state() const { return state_; }
    // The time at which tick() must be called (when no byte came before).
    uint64_t deadline() const { return deadline_; }
    std::string take_wire() { return std::exchange(wire_, {}); }
    std::string take_console() { return std::exchange(console_, {}); }
    std::vector<XyEvent> take_events() { return std::exchange(events_, {}); }
    // The driver gives up (a write failed, the carrier went).
    void abort() { state_ = XyState::failed; }

protected:
    void send(std::string_view bytes) { wire_ += bytes; }
    void send(uint8_t b) { wire_ += static_cast<char>(b); }
    void say(std::string_view text) { console_ += text; }
    void event(XyEvent e) { events_.push_back(std::move(e)); }
    void fail(std::string_view text)
    {
        say(text);
        state_ = XyState::failed;
    }

    XyState state_ = XyState::running;
    uint64_t deadline_ = 0;

private:
    std::string wire_;
    std::string console_;
    std::vector<XyEvent> events_;
};

struct XySendSetup {
    bool ymodem = false;
    bool k1 = false;      // 1024-byte blocks (X-modem-1K; Y-modem always)
    bool skipc = false;   // Y-modem: no wait for the second "C"
    int batch = 0;        // Y-modem: 0 single, 1 batch member, -1 the batch end
    bool purge_first = true; // stale input is discarded first; not within a
                             // batch, whose receiver asks for the next header at once
    std::string name;     // Y-modem header: the file's name
    int64_t size = 0;     // the file's size
    uint32_t mtime = 0;   // Y-modem header: seconds since 1970
    XyTimings t;
};

// Reads up to buf.size() bytes of the file; 0 at its end.
using XyReader = std::function<std::size_t(std::span<uint8_t>)>;

class XySender : public XyEngine {
public:
    XySender(XySendSetup setup, XyReader reader, uint64_t now);
    void byte(uint8_t c, uint64_t now) override;
    void tick(uint64_t now) override;
    // The receiver asked for Y-modem-G.
    bool g_mode() const { return g_; }

private:
    enum class Phase { header_start, header_ack, data_start, pause, block_ack, streaming };
    void send_header(uint64_t now);
    void begin_data(uint64_t now);
    void next_block(uint64_t now);
    void resend(uint64_t now, std::string_view why);
    bool cancel_byte(uint8_t c);

    XySendSetup s_;
    XyReader reader_;
    Phase phase_ = Phase::header_start;
    bool crc_ = true;
    bool g_ = false;
    bool eot_ = false;
    int block_size_ = 128;
    uint8_t number_ = 1;
    int block_no_ = 1;
    int sends_ = 0;
    int cans_ = 0;
    int64_t sent_bytes_ = 0;
    std::string frame_;
};

struct XyReceiveSetup {
    bool ymodem = false;
    bool g = false;          // Y-modem-G
    bool read_end = false;   // Y-modem: read the batch-end header after the file
    XyTimings t;
};

class XyReceiver : public XyEngine {
public:
    XyReceiver(XyReceiveSetup setup, uint64_t now);
    void byte(uint8_t c, uint64_t now) override;
    void tick(uint64_t now) override;
    std::size_t quiet_bytes() const override;
    // Y-modem: the header that ended the batch was read (no file came).
    bool batch_ended() const { return batch_ended_; }
    // The batch-end header named another file (the driver cancels it).
    bool another_file() const { return another_file_; }
    int64_t declared_size() const { return size_; }
    int64_t written() const { return written_; }

private:
    enum class Phase { sleep, header_request, header_wait, data_request, in_block, between, done };
    void request(uint64_t now);
    void begin_block(uint8_t start, uint64_t now);
    void block_done(uint64_t now);
    void header_block(bool good, uint64_t now);
    void data_block(bool good, uint64_t now);
    void block_error(std::string_view text, uint64_t now);
    void answer(uint8_t c, uint64_t now);
    void end_of_file(uint64_t now);
    void begin_header_phase(uint64_t now, bool sleep);
    bool parse_header(std::string_view block);

    XyReceiveSetup s_;
    Phase phase_ = Phase::sleep;
    bool header_phase_ = false;
    bool end_header_ = false;
    bool crc_ = true;
    int requests_ = 0;
    int header_reads_ = 0;
    int errors_ = 0;
    int silences_ = 0;
    int cans_ = 0;
    uint8_t expected_ = 1;
    int block_no_ = 1;
    bool started_ = false;
    uint8_t last_answer_ = xy::NAK;
    std::string block_;
    std::size_t need_ = 0;
    int block_size_ = 128;
    int64_t size_ = -1;
    std::string event_name_;
    int64_t written_ = 0;
    bool batch_ended_ = false;
    bool another_file_ = false;
};

} // namespace kavo
