// X-modem and Y-modem engines: block framing, checksum and CRC, requests,
// answers, retries and time-outs, the Y-modem header and G streaming.
#include "core/transfer/xymodem.h"

#include "core/text/crc16.h"
#include "core/transfer/received_file.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

namespace kavo {
namespace {

// Limits four separate counts: sends of one frame, unusable header blocks, block errors in a row
// and silent waits between blocks. A frame goes out at most 11 times in all, as sends_ starts at 1
// with the first sending.
constexpr int max_sends = 11;

bool is_cancel(uint8_t c)
{
    return c == xy::CAN || c == xy::BRK;
}

uint16_t block_crc(std::string_view data)
{
    return crc16_update(0, data);
}

uint8_t block_sum(std::string_view data)
{
    unsigned sum = 0;
    for (char c : data)
        sum += static_cast<unsigned char>(c);
    return static_cast<uint8_t>(sum & 0xFF);
}

// The start byte tells the block length: STX for 1024 bytes, SOH otherwise. The number is followed
// by its complement (5 goes out as 05 FA), and the CRC, high byte first, or the sum covers the
// data alone.
std::string frame(uint8_t number, std::string_view data, bool crc)
{
    std::string f;
    f += static_cast<char>(data.size() == 1024 ? xy::STX : xy::SOH);
    f += static_cast<char>(number);
    f += static_cast<char>(255 - number);
    f += data;
    if (crc) {
        uint16_t c = block_crc(data);
        f += static_cast<char>(c >> 8);
        f += static_cast<char>(c & 0xFF);
    } else {
        f += static_cast<char>(block_sum(data));
    }
    return f;
}

// "name NUL size mtime 0 batch" in a 128-byte block (all zero for the end).
std::string header_data(const XySendSetup& s)
{
    std::string d(128, '\0');
    if (s.batch == -1)
        return d;
    std::array<char, 64> tail{};
    std::snprintf(tail.data(), tail.size(), "%lld %lo %o %o", static_cast<long long>(s.size),
        static_cast<unsigned long>(s.mtime), 0u, static_cast<unsigned>(s.batch));
    std::string_view t(tail.data());
    // The 2 keeps a NUL after the name and at least one after the tail, which the receiver's
    // parser relies on. With a tail of 20 characters, 106 are left for the name, and a longer name
    // is cut.
    std::size_t room = d.size() - t.size() - 2;
    std::string_view name = std::string_view(s.name).substr(0, room);
    std::copy(name.begin(), name.end(), d.begin());
    std::copy(t.begin(), t.end(), d.begin() + static_cast<std::ptrdiff_t>(name.size() + 1));
    return d;
}

std::string fmt(const char* f, int a, int b = 0)
{
    std::array<char, 96> buf{};
    std::snprintf(buf.data(), buf.size(), f, a, b);
    return buf.data();
}

} // namespace

std::string_view xmodem_cancel_bytes()
{
    // Eight CAN, more than the two in a row that end a transfer here, then eight backspaces.
    return "\x18\x18\x18\x18\x18\x18\x18\x18\x08\x08\x08\x08\x08\x08\x08\x08";
}

// Sender.

XySender::XySender(XySendSetup setup, XyReader reader, uint64_t now) : s_(std::move(setup)), reader_(std::move(reader))
{
    block_size_ = (s_.ymodem || s_.k1) ? 1024 : 128;
    if (s_.purge_first)
        event({XyEvent::Kind::purge});
    say("Waiting");
    if (s_.ymodem) {
        phase_ = Phase::header_start;
        deadline_ = now + static_cast<uint64_t>(s_.t.start_wait);
    } else {
        phase_ = Phase::data_start;
        deadline_ = now + static_cast<uint64_t>(s_.t.start_wait);
    }
}

bool XySender::cancel_byte(uint8_t c)
{
    if (!is_cancel(c)) {
        cans_ = 0;
        return false;
    }
    // A single cancel byte may be line noise, so two in a row are needed and any other byte starts
    // the count again. In G mode the first one is enough.
    if (++cans_ < 2 && !g_)
        return false;
    event({XyEvent::Kind::purge});
    fail("");
    return true;
}

void XySender::send_header(uint64_t now)
{
    // The header is block 0 and has a CRC whatever check the data will use. It stays in frame_ so
    // that resend() can repeat it unchanged.
    frame_ = frame(0, header_data(s_), true);
    say("\rSending header");
    send(frame_);
    sends_ = 1;
    deadline_ = now + static_cast<uint64_t>(s_.t.header_ack_wait);
}

void XySender::begin_data(uint64_t now)
{
    // Batch -1 means that the header just sent was the all-zero one that closes the batch, so no
    // data follows it.
    if (s_.batch == -1) {
        state_ = XyState::done;
        return;
    }
    say("\n");
    // With skipc the data does not wait for the receiver's request: CRC is assumed, and tick()
    // sends the first block when the pause is over.
    if (s_.skipc) {
        crc_ = true;
        phase_ = Phase::pause;
        deadline_ = now + static_cast<uint64_t>(s_.t.skipc_pause);
        return;
    }
    say("Waiting");
    phase_ = Phase::data_start;
    deadline_ = now + static_cast<uint64_t>(s_.t.start_wait);
}

void XySender::next_block(uint64_t now)
{
    // Once less than 1024 bytes remain, the rest goes in 128-byte blocks, which keeps the padding
    // short. A file of 2500 bytes takes two blocks of 1024, then four of 128 for the last 452
    // bytes, the final one with 60 bytes of padding.
    if (block_size_ == 1024 && s_.size - sent_bytes_ < 1024)
        block_size_ = 128;
    std::string data(static_cast<std::size_t>(block_size_), static_cast<char>(xy::PAD));
    std::size_t n = 0;
    // The reader may return less than was asked for, so it is called until the block is full or it
    // gives 0. If the very first call gives 0 the data has ended, and EOT goes out; an empty file
    // therefore sends EOT as its first frame.
    while (n < data.size()) {
        auto* p = reinterpret_cast<uint8_t*>(data.data());
        std::size_t got = reader_(std::span<uint8_t>(p + n, data.size() - n));
        if (got == 0)
            break;
        n += got;
    }
    if (n == 0) {
        eot_ = true;
        frame_ = std::string(1, static_cast<char>(xy::EOT));
        say("\nSending EOT");
    } else {
        std::fill(data.begin() + static_cast<std::ptrdiff_t>(n), data.end(), static_cast<char>(xy::PAD));
        sent_bytes_ += static_cast<int64_t>(n);
        frame_ = frame(number_, data, crc_);
        say(fmt("\rSending block %d (%dbytes)  ", block_no_, block_size_));
    }
    send(frame_);
    sends_ = 1;
    // A streamed block expects no answer: its deadline is already reached, so the next tick()
    // sends the following block. EOT waits for its ACK even in G mode.
    if (g_ && !eot_) {
        phase_ = Phase::streaming;
        deadline_ = now;
    } else {
        phase_ = Phase::block_ack;
        deadline_ = now + static_cast<uint64_t>(s_.t.ack_wait);
    }
}

// Repeats frame_, which may be a header, a block or EOT; the phase stays the same and only chooses
// the wait. After the eleventh sending the next NAK or time-out ends the transfer.
void XySender::resend(uint64_t now, std::string_view why)
{
    say(why);
    if (sends_ >= max_sends)
        return fail("");
    send(frame_);
    ++sends_;
    deadline_ = now + static_cast<uint64_t>(phase_ == Phase::header_ack ? s_.t.header_ack_wait : s_.t.ack_wait);
}

void XySender::byte(uint8_t c, uint64_t now)
{
    if (state_ != XyState::running)
        return;
    switch (phase_) {
    case Phase::header_start:
        if (is_cancel(c))
            return fail("");
        if (c == xy::CRC_REQ) {
            send_header(now);
            phase_ = Phase::header_ack;
        } else if (c == xy::G_REQ) {
            // In G mode the header is not acknowledged, so the sender moves on at once;
            // begin_data() replaces the header's deadline with its own.
            g_ = true;
            send_header(now);
            begin_data(now);
        }
        return;
    case Phase::header_ack:
        if (is_cancel(c))
            return fail("");
        if (c == xy::ACK)
            begin_data(now);
        else if (c == xy::NAK)
            resend(now, " -- check error");
        return;
    case Phase::data_start:
        if (is_cancel(c))
            return fail("");
        // NAK asks for checksum mode, which is used only with 128-byte blocks. A sender set to
        // 1024 ignores it and goes on waiting for a CRC request until the deadline.
        if (c == xy::NAK && block_size_ == 128) {
            crc_ = false;
            next_block(now);
        } else if (c == xy::CRC_REQ || (c == xy::G_REQ && s_.ymodem)) {
            crc_ = true;
            g_ = g_ || c == xy::G_REQ;
            next_block(now);
        }
        return;
    case Phase::pause:
        return;
    case Phase::block_ack:
        if (cancel_byte(c))
            return;
        if (c == xy::ACK) {
            if (eot_) {
                state_ = XyState::done;
                return;
            }
            // The frame carries the number as one byte, so 255 is followed by 0, while block_no_
            // counts on for the progress text.
            ++number_;
            ++block_no_;
            next_block(now);
        } else if (c == xy::NAK) {
            resend(now, " -- check error");
        }
        return;
    case Phase::streaming:
        cancel_byte(c);
        return;
    }
}

void XySender::tick(uint64_t now)
{
    if (state_ != XyState::running || now < deadline_)
        return;
    switch (phase_) {
    case Phase::header_start:
    case Phase::data_start:
        return fail("Timeout error");
    case Phase::header_ack:
        return resend(now, " -- timeout error");
    case Phase::pause:
        return next_block(now);
    case Phase::block_ack:
        // A missing answer means a resend, except in G mode, where an EOT left unanswered for the
        // whole wait still counts as a finished transfer.
        if (!g_)
            return resend(now, " -- timeout");
        if (eot_) {
            state_ = XyState::done;
            return;
        }
        [[fallthrough]];
    case Phase::streaming:
        ++number_;
        ++block_no_;
        return next_block(now);
    }
}

// Receiver.

XyReceiver::XyReceiver(XyReceiveSetup setup, uint64_t now) : s_(std::move(setup))
{
    header_phase_ = s_.ymodem;
    say("Waiting");
    // Nothing is requested yet: bytes that arrive during the sleep are ignored, and the tick() at
    // its end sends the first request.
    phase_ = Phase::sleep;
    deadline_ = now + static_cast<uint64_t>(s_.t.first_sleep);
}

void XyReceiver::begin_header_phase(uint64_t now, bool sleep)
{
    header_phase_ = true;
    header_reads_ = 0;
    requests_ = 0;
    phase_ = Phase::sleep;
    // Without the sleep the deadline is already reached, so the next tick() sends the header
    // request.
    deadline_ = now + (sleep ? static_cast<uint64_t>(s_.t.first_sleep) : 0);
}

void XyReceiver::request(uint64_t now)
{
    const uint8_t yreq = s_.g ? xy::G_REQ : xy::CRC_REQ;
    if (header_phase_) {
        if (requests_ >= 5)
            return fail("");
        ++requests_;
        say("Sending header request");
        send(yreq);
        phase_ = Phase::header_request;
        deadline_ = now + static_cast<uint64_t>(s_.t.request_every);
        return;
    }
    // After 19 unanswered requests an X-modem receiver acts as if SOH had come. The 19th request
    // was for CRC, so it then expects 132 bytes: number, complement, 128 data bytes and the CRC.
    if (requests_ >= 19) {
        if (s_.ymodem)
            return fail("");
        // An X-modem sender that never answered: read block 1 anyway.
        return begin_block(xy::SOH, now);
    }
    ++requests_;
    // X-modem requests alternate, odd ones asking for CRC and even ones for the checksum, so a
    // sender that knows only one of them finds it. crc_ must match the latest request, because
    // begin_block() sizes the block by it.
    crc_ = s_.ymodem || requests_ % 2 == 1;
    say(crc_ ? "Sending CRC request" : "Sending Check SUM request");
    send(s_.ymodem ? yreq : crc_ ? xy::CRC_REQ : xy::NAK);
    phase_ = Phase::data_request;
    deadline_ = now + static_cast<uint64_t>(s_.t.request_every);
}

void XyReceiver::begin_block(uint8_t start, uint64_t now)
{
    block_size_ = start == xy::STX ? 1024 : 128;
    block_.clear();
    // Counts the bytes after the start byte, which is not stored: number and complement, data,
    // then CRC or sum. That is 132 or 131 for a 128-byte block and 1028 for a 1024-byte block with
    // CRC. Headers have a CRC whatever crc_ says.
    need_ = 2 + static_cast<std::size_t>(block_size_) + ((header_phase_ || crc_) ? 2 : 1);
    if (!header_phase_ && !started_) {
        started_ = true;
        say(s_.g ? "Start transfer (GOOD mode)\n" : crc_ ? "Start transfer (CRC mode)\n" : "Start transfer (SUM mode)\n");
        event({XyEvent::Kind::start});
    }
    phase_ = Phase::in_block;
    deadline_ = now + static_cast<uint64_t>(s_.t.byte_wait);
}

void XyReceiver::answer(uint8_t c, uint64_t now)
{
    if (!s_.g)
        send(c);
    // Remembered because tick() repeats it when the sender stays silent.
    last_answer_ = c;
    silences_ = 0;
    phase_ = Phase::between;
    deadline_ = now + static_cast<uint64_t>(s_.t.between_blocks);
}

void XyReceiver::byte(uint8_t c, uint64_t now)
{
    if (state_ != XyState::running)
        return;
    switch (phase_) {
    case Phase::sleep:
    case Phase::done:
        return;
    case Phase::header_request:
    case Phase::header_wait:
    case Phase::data_request:
        if (is_cancel(c))
            return fail("");
        if (c == xy::SOH || c == xy::STX)
            begin_block(c, now);
        else if (c == xy::EOT && phase_ == Phase::data_request && size_ <= 0)
            end_of_file(now); // an empty file: no block at all
        return;
    case Phase::in_block:
        block_ += static_cast<char>(c);
        if (block_.size() == need_)
            return block_done(now);
        deadline_ = now + static_cast<uint64_t>(s_.t.byte_wait);
        return;
    case Phase::between:
        if (c == xy::SOH || c == xy::STX) {
            cans_ = 0;
            return begin_block(c, now);
        }
        if (c == xy::EOT)
            return end_of_file(now);
        if (!is_cancel(c)) {
            cans_ = 0;
            return;
        }
        if (++cans_ >= 2)
            fail("");
        return;
    }
}

std::size_t XyReceiver::quiet_bytes() const
{
    // Inside a block, the bytes still missing can be taken without any reply falling due: 1000 of
    // them when 28 of 1028 have come. In other phases each byte may change the phase or call for
    // an answer, so only one is allowed. xy_run() limits its reads by this and leaves later bytes
    // on the line.
    return phase_ == Phase::in_block && block_.size() < need_ ? need_ - block_.size() : 1;
}

void XyReceiver::end_of_file(uint64_t now)
{
    send(xy::ACK);
    say("\nReceived EOT");
    event({XyEvent::Kind::file_end});
    // A Y-modem receiver set to read_end asks for one more header to learn whether the batch goes
    // on. The purge is queued after the ACK but carried out before it leaves, since xy_run()
    // handles events first, so it cannot eat the sender's reply.
    if (s_.ymodem && s_.read_end) {
        end_header_ = true;
        event({XyEvent::Kind::purge});
        return begin_header_phase(now, false);
    }
    phase_ = Phase::done;
    state_ = XyState::done;
}

void XyReceiver::tick(uint64_t now)
{
    if (state_ != XyState::running || now < deadline_)
        return;
    switch (phase_) {
    case Phase::sleep:
        requests_ = 0;
        return request(now);
    case Phase::header_request:
    case Phase::data_request:
        return request(now);
    case Phase::header_wait:
        return fail("\nTimeout error");
    case Phase::in_block:
        if (header_phase_)
            return header_block(false, now);
        return block_error(block_.size() < 2 ? "\nTimeout" : " -- time out error", now);
    case Phase::between:
        // The last ACK or NAK may have been lost, so it is repeated after each silent wait. Ten
        // repeats are made; the eleventh silence in a row ends the transfer.
        if (++silences_ >= max_sends)
            return fail("\nTimeout error");
        say("\nResend ack / nak");
        send(last_answer_);
        deadline_ = now + static_cast<uint64_t>(s_.t.between_blocks);
        return;
    case Phase::done:
        return;
    }
}

void XyReceiver::block_done(uint64_t now)
{
    std::string_view data = std::string_view(block_).substr(2, static_cast<std::size_t>(block_size_));
    std::string_view check = std::string_view(block_).substr(2 + data.size());
    bool good = false;
    // What remains after the data tells the kind of check, two bytes for a CRC and one for a sum,
    // as begin_block() set the length.
    if (check.size() == 2) {
        uint16_t c = block_crc(data);
        good = static_cast<uint8_t>(check[0]) == (c >> 8) && static_cast<uint8_t>(check[1]) == (c & 0xFF);
    } else {
        good = static_cast<uint8_t>(check[0]) == block_sum(data);
    }
    if (header_phase_)
        return header_block(good, now);
    data_block(good, now);
}

void XyReceiver::header_block(bool good, uint64_t now)
{
    good = good && block_.size() == need_ && static_cast<uint8_t>(block_[0]) == 0 && static_cast<uint8_t>(block_[1]) == 0xFF;
    // A bad header gets no NAK. The receiver waits for the sender to repeat it by itself, and
    // fails if no block starts in that time or at the eleventh bad one.
    if (!good) {
        if (++header_reads_ >= max_sends)
            return fail("");
        phase_ = Phase::header_wait;
        deadline_ = now + static_cast<uint64_t>(s_.t.header_resync);
        return;
    }
    std::string_view data = std::string_view(block_).substr(2, static_cast<std::size_t>(block_size_));
    // An empty name closes the batch. That is a proper end only after a file has been received; as
    // the first header it means there was nothing to receive, and the state becomes failed.
    if (data[0] == '\0') {
        if (!s_.g)
            send(xy::ACK);
        batch_ended_ = true;
        phase_ = Phase::done;
        state_ = end_header_ ? XyState::done : XyState::failed;
        return;
    }
    // This header belongs to the next file. It is neither parsed nor acknowledged here;
    // another_file_ only records that it came.
    if (end_header_) {
        another_file_ = true;
        phase_ = Phase::done;
        state_ = XyState::done;
        return;
    }
    if (!parse_header(data))
        return fail("\nBad header");
    say("\nReceiving '" + event_name_ + "' (" + std::to_string(size_) + "bytes)\n");
    if (!s_.g)
        send(xy::ACK);
    header_phase_ = false;
    requests_ = 0;
    request(now);
}

bool XyReceiver::parse_header(std::string_view data)
{
    // The layout is the name, a NUL, the size in decimal and the time in octal. The size is
    // required and must lie between 0 and 2147483647. A time that is missing or does not fit stays
    // 0, which ReceivedFile::commit() takes as no time to set.
    std::size_t end = data.find('\0');
    if (end == std::string_view::npos)
        return false;
    std::string_view name = data.substr(0, end);
    std::string_view rest = data.substr(end + 1);
    rest = rest.substr(0, rest.find('\0'));
    auto skip_blanks = [&] {
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
    };
    skip_blanks();
    int64_t size = -1;
    auto r = std::from_chars(rest.data(), rest.data() + rest.size(), size);
    if (r.ec != std::errc{} || size < 0 || size > 0x7FFFFFFF)
        return false;
    rest.remove_prefix(static_cast<std::size_t>(r.ptr - rest.data()));
    skip_blanks();
    uint32_t mtime = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), mtime, 8);
    auto safe = peer_file_name(name);
    if (!safe)
        return false;
    size_ = size;
    event_name_ = *safe;
    event({XyEvent::Kind::header, {}, *safe, size, mtime});
    return true;
}

void XyReceiver::block_error(std::string_view text, uint64_t now)
{
    say(text);
    // A streaming sender does not repeat blocks, so the first error is final. Otherwise the rest
    // of the damaged block is purged before the NAK goes out, so that its bytes are not taken for
    // the start of the repeated one.
    if (s_.g)
        return fail("");
    event({XyEvent::Kind::purge});
    send(xy::NAK);
    last_answer_ = xy::NAK;
    silences_ = 0;
    phase_ = Phase::between;
    deadline_ = now + static_cast<uint64_t>(s_.t.between_blocks);
    if (++errors_ >= max_sends)
        fail("");
}

void XyReceiver::data_block(bool good, uint64_t now)
{
    auto number = static_cast<uint8_t>(block_[0]);
    // The number must be confirmed by its complement, 3 by 252, before it is compared with the
    // expected one.
    if (static_cast<uint8_t>(block_[1]) != static_cast<uint8_t>(255 - number))
        return block_error("\nReverse block number error", now);
    say(fmt("\rReceiving block %d (%dbytes)    \b\b\b", block_no_, block_size_));
    if (!good)
        return block_error(crc_ ? " -- CRC error" : " -- SUM error", now);
    // The sender repeats a block when the ACK for it was lost. It is acknowledged again but not
    // passed on, or its data would be in the file twice. The cast makes 255 the number before 0.
    if (number == static_cast<uint8_t>(expected_ - 1)) {
        say(" -- previous block received");
        if (s_.g)
            return fail("");
        return answer(xy::ACK, now);
    }
    if (number != expected_)
        return block_error(" -- block number error", now);
    std::string_view data = std::string_view(block_).substr(2, static_cast<std::size_t>(block_size_));
    // A known size removes the padding: of 200 bytes, block 1 gives 128 and block 2 only its first
    // 72, and a third block is an error. With a negative size_ the data is passed on with its
    // padding.
    if (size_ >= 0) {
        int64_t due = size_ - written_;
        if (due <= 0 && !data.empty())
            return fail(" -- file size too big");
        data = data.substr(0, static_cast<std::size_t>(std::min<int64_t>(due, static_cast<int64_t>(data.size()))));
    }
    written_ += static_cast<int64_t>(data.size());
    event({XyEvent::Kind::data, std::string(data)});
    ++expected_;
    ++block_no_;
    // Only a new good block clears the count, so the limit applies to errors without progress
    // between them.
    errors_ = 0;
    answer(xy::ACK, now);
}

} // namespace kavo
