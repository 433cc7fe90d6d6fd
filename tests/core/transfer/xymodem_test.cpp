// X/Y-modem engines: golden transcripts of the sender, a sender and a
// receiver joined on a simulated clock (with damaged and lost bytes), and
// the receiver's answers to hand-made blocks.
#include "core/text/crc16.h"
#include "core/transfer/xymodem.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>

namespace kavo {
namespace {

using std::string_literals::operator""s;

// The seed fixes the generator, so a size and seed pair gives the same bytes on each run and the
// transcripts below can be compared exactly.
std::string random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(gen() & 0xFF);
    return s;
}

// The returned closure keeps a reference to `data`, so the string must outlive the engine that
// reads it; a temporary would dangle. Each call to this function starts a new reader at the first
// byte.
XyReader reader_of(const std::string& data)
{
    // The position sits behind a shared pointer so that copies of the closure go on from one
    // common place instead of each starting over.
    auto at = std::make_shared<std::size_t>(0);
    return [&data, at](std::span<uint8_t> buf) {
        // At the end of the string this becomes 0, which is how the reader reports that no data is
        // left.
        std::size_t n = std::min(buf.size(), data.size() - *at);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(*at), n, buf.begin());
        *at += n;
        return n;
    };
}

// Builds the expected frame independently of the sender: start byte, number, complement, data and
// check. With a CRC, a short block is 3 + 128 + 2 = 133 bytes. Callers pass at most 1024 bytes, as
// the resize would cut anything longer.
std::string block(uint8_t number, std::string data, bool crc)
{
    std::size_t size = data.size() > 128 ? 1024 : 128;
    // Short data is padded with 0x1A. Y-modem headers need zero padding instead, so the tests
    // stretch those to 128 bytes themselves before calling.
    data.resize(size, '\x1A');
    std::string f;
    f += static_cast<char>(size == 1024 ? xy::STX : xy::SOH);
    f += static_cast<char>(number);
    f += static_cast<char>(255 - number);
    f += data;
    if (crc) {
        uint16_t c = crc16_update(0, data);
        // The CRC goes out high byte first, so 0x1234 is sent as 0x12, 0x34.
        f += static_cast<char>(c >> 8);
        f += static_cast<char>(c & 0xFF);
    } else {
        unsigned sum = 0;
        for (char c : data)
            sum += static_cast<unsigned char>(c);
        f += static_cast<char>(sum & 0xFF);
    }
    return f;
}

// All bytes arrive at the same moment and no tick runs between them, so timeouts play no part
// while a frame is fed.
void feed(XyEngine& e, std::string_view bytes, uint64_t now = 0)
{
    for (char c : bytes)
        e.byte(static_cast<uint8_t>(c), now);
}

// Only the wait for a byte is changed; the other timings keep their defaults, and the tests read
// those from the returned value where they need them.
XyTimings fast()
{
    XyTimings t;
    t.byte_wait = 1000;
    return t;
}

TEST(XModemSend, GoldenChecksumTranscript)
{
    std::string data = random_bytes(130, 1);
    XySendSetup s;
    s.size = 130;
    XySender tx(s, reader_of(data), 0);
    // The sender must stay silent until the receiver has asked, since the request also picks the
    // check: NAK here gives the one-byte sum, "C" would give the CRC.
    EXPECT_EQ(tx.take_wire(), "");
    tx.byte(xy::NAK, 0);
    EXPECT_EQ(tx.take_wire(), block(1, data.substr(0, 128), false));
    tx.byte(xy::ACK, 0);
    // 130 bytes split into 128 + 2; the second frame is filled up to 128, which is why the console
    // below reports 128 bytes for it too.
    EXPECT_EQ(tx.take_wire(), block(2, data.substr(128), false));
    tx.byte(xy::ACK, 0);
    EXPECT_EQ(tx.take_wire(), "\x04");
    tx.byte(xy::ACK, 0);
    EXPECT_EQ(tx.state(), XyState::done);
    EXPECT_EQ(tx.take_console(), "Waiting\rSending block 1 (128bytes)  \rSending block 2 (128bytes)  \nSending EOT");
}

TEST(XModemSend, OneKBlocksFallBackTo128ForTheTail)
{
    struct Case {
        std::size_t size;
        // For 2100 bytes two 1024-byte blocks leave 52, which go in one short block. 1000 bytes
        // never fill a long block and take eight short ones (7 × 128 = 896, then 104). An empty
        // file goes straight to the EOT.
        int stx, soh;
    } cases[] = {{1000, 0, 8}, {2048, 2, 0}, {2100, 2, 1}, {128, 0, 1}, {0, 0, 0}};
    for (auto c : cases) {
        std::string data = random_bytes(c.size, 2);
        XySendSetup s;
        s.k1 = true;
        s.size = static_cast<int64_t>(c.size);
        XySender tx(s, reader_of(data), 0);
        tx.byte(xy::NAK, 0); // ignored when 1024-byte blocks are asked for
        EXPECT_EQ(tx.take_wire(), "");
        tx.byte('C', 0);
        int stx = 0, soh = 0;
        // Each ACK must bring out exactly one frame or the lone EOT; an empty wire would mean a
        // stalled sender, and the assertion stops the loop from spinning on it.
        for (std::string w = tx.take_wire(); w != "\x04"; w = tx.take_wire()) {
            ASSERT_FALSE(w.empty());
            (w[0] == xy::STX ? stx : soh)++;
            tx.byte(xy::ACK, 0);
        }
        EXPECT_EQ(stx, c.stx) << c.size;
        EXPECT_EQ(soh, c.soh) << c.size;
    }
}

TEST(XModemSend, RetriesCancelsAndGivesUp)
{
    std::string data = random_bytes(300, 3);
    XySendSetup s;
    s.size = 300;
    XySender tx(s, reader_of(data), 0);
    tx.byte('C', 0);
    std::string first = tx.take_wire();
    // A NAK has to repeat the very same frame, so the sender must keep the block rather than read
    // on from the file.
    tx.byte(xy::NAK, 0);
    EXPECT_EQ(tx.take_wire(), first);
    tx.byte(xy::CAN, 0); // a single CAN is noise
    tx.byte('x', 0);
    // The "x" in between has reset the count, so this CAN is again the first of a possible pair;
    // only the one directly after it cancels.
    tx.byte(xy::CAN, 0);
    EXPECT_EQ(tx.state(), XyState::running);
    tx.byte(xy::CAN, 0);
    EXPECT_EQ(tx.state(), XyState::failed);

    XySender quiet(s, reader_of(data), 0);
    quiet.byte('C', 0);
    int sends = 0;
    // Steps from deadline to deadline without ever answering. The block queued by "C" is still
    // untaken at the first tick, at time 0, so it is the first of the 11 counted outputs.
    for (uint64_t now = 0; quiet.state() == XyState::running; now = quiet.deadline()) {
        quiet.tick(now);
        sends += !quiet.take_wire().empty();
    }
    EXPECT_EQ(sends, 11);
    EXPECT_EQ(quiet.state(), XyState::failed);

    // With the default timings a sender that hears nothing gives up at exactly 60000, not one unit
    // earlier.
    XySender nobody(s, reader_of(data), 0);
    nobody.tick(59999);
    EXPECT_EQ(nobody.state(), XyState::running);
    nobody.tick(60000);
    EXPECT_EQ(nobody.state(), XyState::failed);
    EXPECT_NE(nobody.take_console().find("Timeout error"), std::string::npos);
}

TEST(YModemSend, GoldenHeaderAndBatchEnd)
{
    std::string data = random_bytes(10, 4);
    XySendSetup s;
    s.ymodem = true;
    s.batch = 1;
    s.name = "foo.bin";
    s.size = 10;
    // An octal literal on purpose: the header carries the time in octal, so the same digits appear
    // in the expected text.
    s.mtime = 01234567;
    XySender tx(s, reader_of(data), 0);
    tx.byte('C', 0);
    // The literal is split after the NUL because "\010" would be read as one octal escape. The `s`
    // suffix keeps the NUL inside the string.
    std::string head("foo.bin\0" "10 1234567 0 1"s);
    head.resize(128, '\0');
    EXPECT_EQ(tx.take_wire(), block(0, head, true));
    // The header's ACK alone does not start the data; the sender waits for a second "C" before
    // block 1.
    tx.byte(xy::ACK, 0);
    tx.byte('C', 0);
    EXPECT_EQ(tx.take_wire(), block(1, data, true));
    tx.byte(xy::ACK, 0);
    EXPECT_EQ(tx.take_wire(), "\x04");
    // The file ends here without a closing header. That is sent by a separate engine with batch
    // -1, so several files can go before the batch is closed.
    tx.byte(xy::ACK, 0);
    EXPECT_EQ(tx.state(), XyState::done);

    XySendSetup end;
    end.ymodem = true;
    end.batch = -1;
    end.purge_first = false;
    XySender fin(end, reader_of(data), 0);
    EXPECT_TRUE(fin.take_events().empty()); // the receiver's request may be here already
    fin.byte('C', 0);
    // The closing header is a block 0 of 128 zero bytes, and its ACK finishes the engine with no
    // data or EOT following.
    EXPECT_EQ(fin.take_wire(), block(0, std::string(128, '\0'), true));
    fin.byte(xy::ACK, 0);
    EXPECT_EQ(fin.state(), XyState::done);
}

TEST(YModemSend, GStreamsWithoutAnswersAndOneCancelEndsIt)
{
    std::string data = random_bytes(3000, 5);
    XySendSetup s;
    s.ymodem = true;
    s.name = "g.bin";
    s.size = 3000;
    XySender tx(s, reader_of(data), 0);
    tx.byte('G', 0);
    EXPECT_TRUE(tx.g_mode());
    // Drops the header frame, so that the stream compared below holds data blocks only.
    tx.take_wire();
    tx.byte('G', 0);
    std::string stream = tx.take_wire();
    // The second "G" releases the first block; each tick at the deadline then releases another,
    // with no ACK in between.
    for (int i = 0; i < 2; ++i) {
        tx.tick(tx.deadline());
        stream += tx.take_wire();
    }
    // Long blocks are used although `k1` was not set. The tail after 2048 is 952 bytes, so block 3
    // is the first of the short ones.
    EXPECT_EQ(stream, block(1, data.substr(0, 1024), true) + block(2, data.substr(1024, 1024), true) +
                          block(3, data.substr(2048, 128), true));
    // In streaming mode one CAN is enough, unlike the pair needed when blocks are acknowledged.
    tx.byte(xy::CAN, 0);
    EXPECT_EQ(tx.state(), XyState::failed);
}

// A sender and a receiver joined through a channel that may damage bytes.
struct Link {
    // Gets the whole output of one side for one step, which it may change or empty. `nth` counts
    // the non-empty outputs of both directions together, and `run` ignores the returned value.
    std::function<bool(std::string&, bool to_receiver, int nth)> mangle = [](std::string&, bool, int) { return false; };
    uint64_t now = 0;
    // Bytes handed over at a time: 0 all, -1 as the line's driver does (the
    // engine's quiet bytes at a time, which must draw no answer before the
    // last of them), else that many.
    int chunk = 0;

    // Alternates delivery and time: while either side has output the bytes are passed on, and only
    // when both are silent does the clock jump to the next deadline. Gathers the receiver's data
    // events in `got`; the sender's events are dropped.
    void run(XySender& tx, XyReceiver& rx, std::string& got)
    {
        int nth = 0;
        for (int steps = 0; steps < 200000; ++steps) {
            for (const XyEvent& e : events_of(rx))
                if (e.kind == XyEvent::Kind::data)
                    got += e.bytes;
            events_of(tx);
            // Both outputs are taken before either is delivered, so an answer drawn in this step
            // travels in the next one.
            std::string a = wire_of(tx), b = wire_of(rx);
            if (!a.empty())
                mangle(a, true, nth++);
            if (!b.empty())
                mangle(b, false, nth++);
            deliver(rx, a);
            deliver(tx, b);
            bool tx_live = tx.state() == XyState::running, rx_live = rx.state() == XyState::running;
            if (!tx_live && !rx_live)
                return;
            if (a.empty() && b.empty()) {
                // An ended engine's deadline is left out, or it could hold the clock at a moment
                // that has passed while the other side still waits.
                uint64_t next = std::min(tx_live ? tx.deadline() : UINT64_MAX, rx_live ? rx.deadline() : UINT64_MAX);
                if (next == UINT64_MAX)
                    return;
                // Delivery moves the clock on as well, so a deadline may already lie behind it;
                // the maximum keeps time from running backwards.
                now = std::max(now, next);
                tx.tick(now);
                rx.tick(now);
            }
        }
        FAIL() << "no end";
    }

    void deliver(XyEngine& e, std::string_view bytes)
    {
        if (chunk < 0)
            return deliver_quiet(e, bytes);
        // For empty input the step is 0, but the loop body then never runs.
        std::size_t step = chunk ? static_cast<std::size_t>(chunk) : bytes.size();
        for (std::size_t i = 0; i < bytes.size(); i += step) {
            feed(e, bytes.substr(i, step), now);
            now += 1;
        }
    }

    // Checks the promise behind `quiet_bytes`: a caller may hand over that many bytes at once
    // without missing an answer, because only the last of them may cause one. The value is asked
    // anew for each piece, as it can change with the engine's state.
    void deliver_quiet(XyEngine& e, std::string_view bytes)
    {
        while (!bytes.empty()) {
            // Output drawn by the previous piece must be set aside first, or the emptiness checks
            // below would blame it on this piece.
            stash_output(e);
            const std::size_t step = std::min(e.quiet_bytes(), bytes.size());
            // A step of 0 would make no progress and would let `step - 1` wrap around.
            ASSERT_GE(step, 1u);
            feed(e, bytes.substr(0, step - 1), now);
            ASSERT_TRUE(e.take_wire().empty()) << "an answer before the last quiet byte";
            ASSERT_TRUE(e.take_events().empty()) << "an event before the last quiet byte";
            ASSERT_EQ(e.state(), XyState::running);
            feed(e, bytes.substr(step - 1, 1), now);
            bytes.remove_prefix(step);
            now += 1;
        }
    }

    // The engine's output so far, kept while the next bytes are checked.
    struct Stash {
        std::string wire;
        std::vector<XyEvent> events;
    };
    // Keyed by the engine's address, so the engines must stay where they are while the link is in
    // use; each test case makes a new link.
    std::map<const XyEngine*, Stash> stash;

    void stash_output(XyEngine& e)
    {
        Stash& s = stash[&e];
        s.wire += e.take_wire();
        for (XyEvent& ev : e.take_events())
            s.events.push_back(std::move(ev));
    }
    std::string wire_of(XyEngine& e)
    {
        stash_output(e);
        // The exchange leaves the stash empty, so no byte is delivered twice.
        return std::exchange(stash[&e].wire, {});
    }
    std::vector<XyEvent> events_of(XyEngine& e)
    {
        stash_output(e);
        return std::exchange(stash[&e].events, {});
    }
};

struct Mode {
    const char* name;
    bool ymodem, k1, g;
};

TEST(XyLink, EveryModeCarriesFilesWhole)
{
    // Streaming is set on the receiver only; the sender learns it from the "G" request. Likewise
    // the receiver is not told about long blocks and must go by each frame's start byte.
    const Mode modes[] = {{"xmodem", false, false, false}, {"xmodem-1k", false, true, false},
                          {"ymodem", true, true, false}, {"ymodem-g", true, true, true}};
    // The last size, 32775, takes 257 short blocks in plain X-modem, so the block number passes
    // 255, goes to 0 and ends at 1.
    for (const Mode& m : modes)
        for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{128}, std::size_t{1000},
                                 std::size_t{1024}, std::size_t{5000}, std::size_t{256 * 128 + 7}}) {
            for (int chunk : {0, 1, -1}) {
                SCOPED_TRACE(std::string(m.name) + " " + std::to_string(size) + " chunk " + std::to_string(chunk));
                std::string data = random_bytes(size, static_cast<unsigned>(size));
                XySendSetup s;
                s.ymodem = m.ymodem;
                s.k1 = m.k1;
                s.name = "file.dat";
                s.size = static_cast<int64_t>(size);
                s.t = fast();
                XyReceiveSetup r;
                r.ymodem = m.ymodem;
                r.g = m.g;
                r.t = fast();
                XySender tx(s, reader_of(data), 0);
                XyReceiver rx(r, 0);
                Link link;
                link.chunk = chunk;
                std::string got;
                link.run(tx, rx, got);
                EXPECT_EQ(tx.state(), XyState::done);
                EXPECT_EQ(rx.state(), XyState::done);
                // Y-modem declares the size and so gives back the exact bytes. X-modem has no size
                // to cut by: a file of 1 byte arrives as 128, the other 127 being 0x1A.
                if (m.ymodem) {
                    EXPECT_EQ(got, data);
                } else {
                    ASSERT_GE(got.size(), data.size());
                    EXPECT_EQ(got.substr(0, data.size()), data);
                    EXPECT_EQ(got.find_first_not_of('\x1A', data.size()), std::string::npos);
                    EXPECT_EQ(got.size() % 128, 0u);
                }
            }
        }
}

TEST(XyLink, DamagedAndLostBytesAreResent)
{
    std::string data = random_bytes(4000, 9);
    struct Fault {
        const char* what;
        std::function<bool(std::string&, bool, int)> f;
    } faults[] = {
        {"flipped byte", [](std::string& s, bool to_rx, int n) { if (to_rx && n == 4 && s.size() > 50) { s[50] ^= 0x40; return true; } return false; }},
        {"dropped byte", [](std::string& s, bool to_rx, int n) { if (to_rx && n == 6 && s.size() > 50) { s.erase(30, 1); return true; } return false; }},
        {"lost answer", [](std::string& s, bool to_rx, int n) { if (!to_rx && n == 5) { s.clear(); return true; } return false; }},
        {"lost block", [](std::string& s, bool to_rx, int n) { if (to_rx && n == 8) { s.clear(); return true; } return false; }},
    };
    for (auto& fault : faults)
        for (bool ymodem : {false, true})
            for (int chunk : {0, -1}) {
                SCOPED_TRACE(std::string(fault.what) + (ymodem ? " ymodem" : " xmodem") + " chunk " + std::to_string(chunk));
                XySendSetup s;
                s.ymodem = ymodem;
                s.name = "f";
                s.size = 4000;
                s.t = fast();
                XyReceiveSetup r;
                r.ymodem = ymodem;
                r.t = fast();
                XySender tx(s, reader_of(data), 0);
                XyReceiver rx(r, 0);
                Link link;
                link.mangle = fault.f;
                link.chunk = chunk;
                std::string got;
                link.run(tx, rx, got);
                EXPECT_EQ(tx.state(), XyState::done);
                EXPECT_EQ(rx.state(), XyState::done);
                // Only the beginning is compared because X-modem delivers padded blocks: 4000
                // bytes arrive as 32 × 128 = 4096.
                EXPECT_EQ(got.substr(0, data.size()), data);
            }
}

TEST(XyLink, GModeFailsOnOneBadBlock)
{
    std::string data = random_bytes(4000, 10);
    XySendSetup s;
    s.ymodem = true;
    s.name = "g";
    s.size = 4000;
    s.t = fast();
    XyReceiveSetup r;
    r.ymodem = r.g = true;
    r.t = fast();
    XySender tx(s, reader_of(data), 0);
    XyReceiver rx(r, 0);
    Link link;
    link.mangle = [](std::string& w, bool to_rx, int) {
        // The length test leaves out the header and short blocks, and byte 1 is the block number,
        // so this hits the second long block. Offset 500 lies in its data, so the number and
        // complement stay valid and only the CRC can reveal the damage.
        if (to_rx && w.size() > 1000 && static_cast<uint8_t>(w[1]) == 2) {
            w[500] ^= 1;
            return true;
        }
        return false;
    };
    std::string got;
    link.run(tx, rx, got);
    EXPECT_EQ(rx.state(), XyState::failed);
    EXPECT_EQ(rx.take_wire().find('\x06'), std::string::npos);
}

// Receiver fed by hand.
XyReceiver started_x(bool crc = true)
{
    XyReceiveSetup r;
    r.t = fast();
    XyReceiver rx(r, 0);
    rx.tick(r.t.first_sleep); // "C"
    if (!crc)
        rx.tick(r.t.first_sleep + r.t.request_every); // NAK
    rx.take_wire();
    return rx;
}

TEST(XModemReceive, RequestsAlternateThenStartAnywayAndTimeOut)
{
    XyReceiveSetup r;
    r.t = fast();
    XyReceiver rx(r, 0);
    std::string asked;
    uint64_t now = 0;
    // The time limit only guards against a receiver that never gives up.
    while (rx.state() == XyState::running && now < 10'000'000) {
        now = rx.deadline();
        rx.tick(now);
        asked += rx.take_wire();
    }
    EXPECT_EQ(rx.state(), XyState::failed);
    // The literal is split because "\x15C" would be read as a single hex escape.
    EXPECT_EQ(asked.substr(0, 4), "C\x15" "C\x15");
    EXPECT_EQ(asked.substr(0, 19).find_first_not_of("C\x15"), std::string::npos);
    EXPECT_NE(rx.take_console().find("Start transfer (CRC mode)"), std::string::npos);
}

TEST(XModemReceive, BlockNumbersWrapAndRepeatsAreAcknowledged)
{
    XyReceiver rx = started_x();
    for (int n = 1; n <= 255; ++n) {
        feed(rx, block(static_cast<uint8_t>(n), std::string(128, static_cast<char>(n)), true));
        ASSERT_EQ(rx.take_wire(), "\x06") << n;
    }
    // The repeat carries different data on purpose: it must be acknowledged, as the sender may
    // have missed the first ACK, yet not be stored.
    feed(rx, block(255, std::string(128, 'x'), true)); // block 255 again
    EXPECT_EQ(rx.take_wire(), "\x06");
    EXPECT_NE(rx.take_console().find(" -- previous block received"), std::string::npos);
    feed(rx, block(0, std::string(128, 'z'), true)); // block 256
    EXPECT_EQ(rx.take_wire(), "\x06");
    feed(rx, "\x04");
    EXPECT_EQ(rx.take_wire(), "\x06");
    EXPECT_EQ(rx.state(), XyState::done);
    // 255 blocks and block 256 make 32768 bytes; the repeated block adds nothing.
    EXPECT_EQ(rx.written(), 256 * 128);
}

TEST(XModemReceive, BadBlocksAreRefusedWithNak)
{
    // Each frame breaks one rule: the complement of 1 should be 254, the changed data byte no
    // longer fits the sum, and block 3 comes while block 1 is due.
    struct Case {
        std::string bytes;
        std::string_view console;
    } cases[] = {
        {[] { auto b = block(1, "a", false); b[2] = 0; return b; }(), "Reverse block number error"},
        {[] { auto b = block(1, "a", false); b[10] ^= 1; return b; }(), " -- SUM error"},
        {block(3, "a", false), " -- block number error"},
    };
    for (const auto& c : cases) {
        XyReceiver rx = started_x(false);
        feed(rx, c.bytes);
        // Exactly one NAK for the whole frame: the bytes after the detected error must not draw
        // answers of their own. The good block 1 that follows must then be taken, so a refusal may
        // not advance the expected number.
        EXPECT_EQ(rx.take_wire(), "\x15");
        EXPECT_NE(rx.take_console().find(c.console), std::string::npos) << c.console;
        feed(rx, block(1, "good", false));
        EXPECT_EQ(rx.take_wire(), "\x06");
        EXPECT_EQ(rx.state(), XyState::running);
    }
    XyReceiver rx = started_x();
    feed(rx, block(1, "a", true));
    // A lone CAN between blocks is tolerated, but 0x03 right after it ends the transfer.
    feed(rx, "\x18");
    EXPECT_EQ(rx.state(), XyState::running);
    feed(rx, "\x03");
    EXPECT_EQ(rx.state(), XyState::failed);
}

// Leaves the receiver waiting for the header block, with its first request already discarded.
XyReceiver y_receiver(bool g = false)
{
    XyReceiveSetup r;
    r.ymodem = true;
    r.g = g;
    r.t = fast();
    XyReceiver rx(r, 0);
    rx.tick(r.t.first_sleep);
    rx.take_wire();
    return rx;
}

TEST(YModemReceive, HeadersAreCheckedAndRead)
{
    // The size is decimal and the time octal, so "12 17" means 12 bytes and time 15; a missing
    // time reads as 0. Paths are reduced to their last part, so "../c" becomes "c". Names starting
    // with a dot or dash or holding a control character are refused, as are a size of 2^32, a
    // missing size and a name without its closing NUL.
    struct Case {
        std::string head;
        bool ok;
        std::string name;
        int64_t size;
        uint32_t mtime;
    } cases[] = {
        {"a.txt\0" "12 17 0 0"s, true, "a.txt", 12, 15},
        {"a.txt\0" "12"s, true, "a.txt", 12, 0},
        {"dir/sub/b.txt\0" "5 0"s, true, "b.txt", 5, 0},
        {"../c\0" "5"s, true, "c", 5, 0},
        {".profile\0" "5"s, false, "", 0, 0},
        {"-rf\0" "5"s, false, "", 0, 0},
        {"x\x01y\0" "5"s, false, "", 0, 0},
        {"big\0" "4294967296"s, false, "", 0, 0},
        {"nosize\0"s, false, "", 0, 0},
        {std::string(128, 'n'), false, "", 0, 0},
    };
    for (const auto& c : cases) {
        XyReceiver rx = y_receiver();
        std::string head = c.head;
        head.resize(128, '\0');
        feed(rx, block(0, head, true));
        auto events = rx.take_events();
        if (!c.ok) {
            EXPECT_EQ(rx.state(), XyState::failed) << c.head;
            continue;
        }
        ASSERT_FALSE(events.empty()) << c.head;
        EXPECT_EQ(events[0].kind, XyEvent::Kind::header);
        EXPECT_EQ(events[0].name, c.name);
        EXPECT_EQ(events[0].size, c.size);
        EXPECT_EQ(events[0].mtime, c.mtime);
        // The ACK accepts the header and the "C" asks for the data, both at once.
        EXPECT_EQ(rx.take_wire(), "\x06" "C");
    }
    XyReceiver end = y_receiver();
    feed(end, block(0, std::string(128, '\0'), true));
    // An all-zero header is a normal end, not a refusal: it gets an ACK, but no "C", since no data
    // will follow.
    EXPECT_TRUE(end.batch_ended());
    EXPECT_EQ(end.take_wire(), "\x06");
}

TEST(YModemReceive, BlocksAreCutToTheDeclaredSize)
{
    XyReceiver rx = y_receiver();
    // With 130 bytes declared, block 1 is kept whole and block 2 gives only 2 bytes. Block 3
    // begins past the end, which fails the transfer instead of being silently dropped.
    std::string head("a\0" "130"s);
    head.resize(128, '\0');
    feed(rx, block(0, head, true));
    rx.take_wire();
    feed(rx, block(1, std::string(128, 'a'), true));
    feed(rx, block(2, std::string(128, 'b'), true));
    feed(rx, block(3, std::string(128, 'c'), true));
    EXPECT_EQ(rx.state(), XyState::failed);
    EXPECT_NE(rx.take_console().find(" -- file size too big"), std::string::npos);
    std::string got;
    // The events were left to pile up, so this also shows that data accepted before the failure
    // can still be collected.
    for (auto& e : rx.take_events())
        if (e.kind == XyEvent::Kind::data)
            got += e.bytes;
    EXPECT_EQ(got, std::string(128, 'a') + "bb");
}

} // namespace
} // namespace kavo
