// The X/Y-modem session calls against the real lrzsz programs (sx, rx, sb,
// rb), connected to a line whose driver speaks over a socket pair; in both
// directions, with damaged and dropped bytes and with cancels.
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/term/line_driver.h"
#include "core/term/session_timers.h"
#include "core/transfer/transfer_line.h"
#include "core/transfer/xymodem_session.h"
#include "platform/file_times.h"
#include "platform/process.h"
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace kavo {
namespace {

namespace fs = std::filesystem;

// A line whose bytes go to and come from a program on a socket pair. The
// hooks may change or drop the nth byte in either direction.
struct SocketLine {
    Socket fd;
    std::string in;
    std::size_t in_at = 0;
    int sent = 0, received = 0;
    std::function<bool(int nth, uint8_t& c)> out_hook; // false drops the byte
    std::function<bool(int nth, uint8_t& c)> in_hook;

    static SocketLine*& active()
    {
        static SocketLine* line = nullptr;
        return line;
    }

    void fill(int timeout_ms)
    {
        if (in_at < in.size())
            return;
        in.clear();
        in_at = 0;
        std::array<uint8_t, 4096> buf{};
        int n = tcp_recv(fd, buf, timeout_ms);
        for (int i = 0; i < n; ++i) {
            uint8_t c = buf[static_cast<std::size_t>(i)];
            if (!in_hook || in_hook(received++, c))
                in += static_cast<char>(c);
        }
    }

    static DrvOps ops()
    {
        DrvOps o{};
        o.putc = [](int c) {
            SocketLine& l = *active();
            auto b = static_cast<uint8_t>(c);
            if (!l.out_hook || l.out_hook(l.sent++, b))
                tcp_send_all(l.fd, std::span<const uint8_t>(&b, 1), 5000);
            return 0;
        };
        o.rxcount = [] {
            SocketLine& l = *active();
            l.fill(0);
            return static_cast<int>(l.in.size() - l.in_at);
        };
        o.getc = [] {
            SocketLine& l = *active();
            l.fill(0);
            return l.in_at < l.in.size() ? static_cast<int>(static_cast<uint8_t>(l.in[l.in_at++])) : -1;
        };
        o.purge = [](int) {
            SocketLine& l = *active();
            l.in.clear();
            l.in_at = 0;
            std::array<uint8_t, 4096> buf{};
            while (tcp_recv(l.fd, buf, 0) > 0) {
            }
        };
        o.drain = [] { return 0; };
        o.carrier = [] { return 1; };
        return o;
    }
};

class Lrzsz : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_task_ = cur_task;
        saved_clock_ = session_clock;
        saved_sys_ = sys_def;
        saved_timings_ = xy_timings();
        task_ = std::make_unique<TASK>();
        task_->drv_ops = SocketLine::ops();
        task_->kind = LINE_NET;
        task_->velk_session = 1; // no session messages in the byte stream
        cur_task = task_.get();
        session_clock.sleep = [](int) {};
        sys_def.xmtimeout = 5;
        XyTimings t = saved_timings_;
        t.first_sleep = 100;
        t.request_every = 1000;
        set_xy_timings(t);
        SocketLine::active() = &line_;
        dir_ = fs::temp_directory_path() / ("kavo_lrzsz_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        line_.fd.close();
        cur_task = saved_task_;
        session_clock = saved_clock_;
        sys_def = saved_sys_;
        set_xy_timings(saved_timings_);
        SocketLine::active() = nullptr;
        fs::remove_all(dir_);
    }

    void start(std::vector<std::string> argv)
    {
        child_ = spawn_on_socket(argv, dir_.string());
        ASSERT_GE(child_.pid, 0);
        line_.fd = std::move(child_.socket);
    }
    int finish()
    {
        line_.fd.close();
        return wait_program(child_.pid);
    }

    std::string write_file(const std::string& name, std::size_t size, unsigned seed)
    {
        std::mt19937 gen(seed);
        std::string data(size, '\0');
        for (auto& c : data)
            c = static_cast<char>(gen() & 0xFF);
        std::ofstream(dir_ / name, std::ios::binary) << data;
        return data;
    }
    std::string read_file(const std::string& name)
    {
        std::ifstream f(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    std::string path(const std::string& name) { return (dir_ / name).string(); }
    void batch_end_request_kept();

    static INDEX index_named(const char* name)
    {
        INDEX idx{};
        std::strncpy(idx.title, name, sizeof idx.title - 1);
        return idx;
    }

    SocketLine line_;
    fs::path dir_;
    ChildOnSocket child_;

private:
    std::unique_ptr<TASK> task_;
    TASK* saved_task_ = nullptr;
    SessionClock saved_clock_{};
    SystemDef saved_sys_{};
    XyTimings saved_timings_{};
};

TEST_F(Lrzsz, XModemToRx)
{
    struct Case {
        bool k1;
        std::vector<std::string> args;
    } cases[] = {{false, {"rx", "-q", "out.bin"}}, {false, {"rx", "-q", "-c", "out.bin"}}, {true, {"rx", "-q", "-c", "out.bin"}}};
    for (const auto& c : cases) {
        std::string data = write_file("in.bin", 3000, 1);
        fs::remove(dir_ / "out.bin");
        start(c.args);
        INDEX idx = index_named("in.bin");
        EXPECT_EQ(xmodem_send(idx, path("in.bin"), c.k1), 0);
        EXPECT_EQ(finish(), 0);
        std::string got = read_file("out.bin");
        ASSERT_GE(got.size(), data.size());
        EXPECT_EQ(got.substr(0, data.size()), data);
    }
}

TEST_F(Lrzsz, SxToXModemReceive)
{
    for (bool k1 : {false, true}) {
        std::string data = write_file("in.bin", 5000, 2);
        std::vector<std::string> argv = {"sx", "-q", "in.bin"};
        if (k1)
            argv.insert(argv.begin() + 1, "-k");
        start(argv);
        INDEX idx{};
        int64_t n = xmodem_receive(idx, path("got.bin"));
        EXPECT_EQ(finish(), 0);
        ASSERT_GE(n, 5000);
        std::string got = read_file("got.bin");
        EXPECT_EQ(static_cast<int64_t>(got.size()), n);
        EXPECT_EQ(got.substr(0, data.size()), data);
        EXPECT_EQ(idx.binary(), 1);
    }
}

TEST_F(Lrzsz, YModemBatchToRb)
{
    std::string a = write_file("a.bin", 4000, 3);
    std::string b = write_file("b.txt", 0, 4);
    set_file_times(path("a.bin"), 1'500'000'000);
    fs::create_directories(dir_ / "in");
    start({"sh", "-c", "cd in && exec rb -q"});
    INDEX ia = index_named("a.bin"), ib = index_named("b.txt");
    EXPECT_EQ(ymodem_send(&ia, path("a.bin"), 1), 0);
    EXPECT_EQ(ymodem_send(&ib, path("b.txt"), 1), 0);
    EXPECT_EQ(ymodem_send(nullptr, "", -1), 0);
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(read_file("in/a.bin"), a);
    EXPECT_TRUE(fs::exists(dir_ / "in/b.txt"));
    EXPECT_EQ(fs::file_size(dir_ / "in/b.txt"), 0u);
    EXPECT_EQ(file_status(path("in/a.bin"))->mtime, 1'500'000'000u);
}

// A Y-modem receiver played by a script: it asks with "C" until the sender
// speaks, then for each (size, answer) step takes that many bytes and
// answers; `after` runs at the end.
std::string scripted_receiver(std::string_view steps, std::string_view after = "")
{
    return std::string(R"(
import os, select, sys, time
def take(n):
    got = b""
    while len(got) < n:
        chunk = os.read(0, n - len(got))
        if not chunk:
            sys.exit(1)
        got += chunk
while not select.select([0], [], [], 0.2)[0]:
    os.write(1, b"C")
for size, answer in )") + std::string(steps) + ":\n    take(size)\n    os.write(1, answer)\n" + std::string(after);
}

// The flow switches of a transfer, as on a modem line: each one sends the
// modem's flow command and purges the input.
std::vector<bool>& flow_switches()
{
    static std::vector<bool> switches;
    return switches;
}

void modem_like_flow(bool on)
{
    flow_switches().push_back(on);
    line_purge(0);
}

// A receiver that asks for the closing header together with its answer to
// the last file's EOT (as fast receivers do): the request must not be
// thrown away between the file and the batch end, nor by a flow switch of
// a modem line (the batch keeps flow control off from its start to its end).
TEST_F(Lrzsz, BatchEndRequestSentWithTheLastAckIsKept)
{
    for (bool modem_line : {false, true}) {
        SCOPED_TRACE(modem_line ? "modem line" : "plain line");
        flow_switches().clear();
        transfer_flow = modem_line ? modem_like_flow : nullptr;
        batch_end_request_kept();
        transfer_flow = nullptr;
        if (modem_line) {
            EXPECT_EQ(flow_switches(), (std::vector<bool>{false, true}));
        }
    }
}

void Lrzsz::batch_end_request_kept()
{
    write_file("one.bin", 100, 6);
    const std::string peer = scripted_receiver(R"(((133, b"\x06C"), (133, b"\x06"), (1, b"\x06C"), (133, b"\x06")))");
    XyTimings t = xy_timings();
    t.start_wait = 3000; // a lost request fails the batch end at once
    set_xy_timings(t);
    start({"/usr/bin/python3", "-c", peer});
    INDEX idx = index_named("one.bin");
    EXPECT_EQ(ymodem_send(&idx, path("one.bin"), 1), 0);
    EXPECT_EQ(ymodem_send(nullptr, "", -1), 0);
    EXPECT_EQ(finish(), 0);
}

// A caller gone while a failed batch end cleans up: the drop point reaches
// the session (the end of the transfer may raise it); it never ends the host.
bool caller_gone = false;

TEST_F(Lrzsz, CallerGoneAtAFailedBatchEndRaisesTheDropPoint)
{
    write_file("one.bin", 100, 8);
    const std::string peer = scripted_receiver(R"(((133, b"\x06C"), (133, b"\x06"), (1, b"\x06")))", "time.sleep(1)\n");
    start({"/usr/bin/python3", "-c", peer});
    INDEX idx = index_named("one.bin");
    ASSERT_EQ(ymodem_send(&idx, path("one.bin"), 1), 0);
    XyTimings t = xy_timings();
    t.start_wait = t.ack_wait = t.header_ack_wait = 100;
    set_xy_timings(t);
    // The batch end gets no request; when its end throws the line's input
    // away, the caller is gone.
    caller_gone = false;
    cur_task->drv_ops.purge = [](int) { caller_gone = true; };
    cur_task->in_use = 1;
    cur_task->drv_ops.carrier = [] { return caller_gone ? 0 : 1; };
    EXPECT_THROW(ymodem_send(nullptr, "", -1), SessionDrop);
    EXPECT_TRUE(caller_gone);
    EXPECT_EQ(cur_task->binary_input, 0);
    cur_task->in_use = 0;
    finish();
}

// In a network session the receiver answers the file at once, together with
// its last ACK: the answer is left on the line for the session.
TEST_F(Lrzsz, NetworkReceiversAnswerAfterASingleFileIsKept)
{
    write_file("one.bin", 100, 7);
    start({"/usr/bin/python3", "-c", scripted_receiver(R"(((133, b"\x06C"), (133, b"\x06"), (1, b"\x06[SUCCESS]\r")))")});
    INDEX idx = index_named("one.bin");
    EXPECT_EQ(ymodem_send(&idx, path("one.bin"), 0), 0);
    std::string rest;
    for (int c = line_getc(); c >= 0; c = line_getc())
        rest += static_cast<char>(c);
    EXPECT_EQ(rest, "[SUCCESS]\r");
    EXPECT_EQ(finish(), 0);
}

// A sender whose batch holds no file: the empty header is the batch's end,
// told apart from a failed transfer.
TEST_F(Lrzsz, EmptyBatchIsNotAFailure)
{
    start({"/usr/bin/python3", "-c", R"(
import os
while os.read(0, 1) != b"C":
    pass
os.write(1, b"\x01\x00\xff" + bytes(130))
os.read(0, 1)
)"});
    INDEX idx{};
    EXPECT_EQ(ymodem_receive(idx, path("none.bin"), false, true), ymodem_batch_ended);
    EXPECT_EQ(finish(), 0);
    EXPECT_FALSE(fs::exists(dir_ / "none.bin"));
}

TEST_F(Lrzsz, SbToYModemReceive)
{
    for (bool g : {false, true}) {
        std::string data = write_file("up.dat", 6000, 5);
        set_file_times(path("up.dat"), 1'400'000'000);
        fs::remove(dir_ / "got.dat");
        start({"sb", "-q", "up.dat"});
        INDEX idx{};
        EXPECT_EQ(ymodem_receive(idx, path("got.dat"), g, true), 6000) << g;
        EXPECT_EQ(finish(), 0);
        EXPECT_EQ(read_file("got.dat"), data);
        EXPECT_STREQ(idx.title, "up.dat");
        EXPECT_EQ(idx.file_size(), 6000);
        EXPECT_EQ(idx.time, 1'400'000'000u);
        EXPECT_EQ(file_status(path("got.dat"))->mtime, 1'400'000'000u);
    }
}

TEST_F(Lrzsz, DamagedAndDroppedBytesAreResentBothWays)
{
    std::string data = write_file("in.bin", 4000, 6);
    start({"rx", "-q", "-c", "out.bin"});
    line_.out_hook = [](int nth, uint8_t& c) {
        if (nth == 200)
            c ^= 0x10;
        return nth != 1500; // drop one byte of the second block
    };
    INDEX idx = index_named("in.bin");
    EXPECT_EQ(xmodem_send(idx, path("in.bin"), false), 0);
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(read_file("out.bin").substr(0, data.size()), data);

    line_.out_hook = nullptr;
    start({"sb", "-q", "in.bin"});
    line_.received = 0;
    line_.in_hook = [](int nth, uint8_t& c) {
        if (nth == 700)
            c ^= 0x01;
        return nth != 2000;
    };
    INDEX up{};
    EXPECT_EQ(ymodem_receive(up, path("got.bin"), false, true), 4000);
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(read_file("got.bin"), data);
}

TEST_F(Lrzsz, CancelsEndBothSidesAndLeaveNoFile)
{
    // A damaged block in Y-modem-G ends the transfer: the sender is
    // cancelled and nothing appears at the target.
    write_file("up.dat", 20000, 7);
    start({"sb", "-q", "up.dat"});
    line_.in_hook = [](int nth, uint8_t& c) {
        if (nth == 3000)
            c ^= 0x01;
        return true;
    };
    INDEX idx{};
    EXPECT_EQ(ymodem_receive(idx, path("got.dat"), true, true), ymodem_failed);
    EXPECT_NE(finish(), 0);
    EXPECT_FALSE(fs::exists(dir_ / "got.dat"));
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find("got.dat"), std::string::npos) << e.path();

    // The receiver cancels: the sender gives up.
    line_.in_hook = nullptr;
    write_file("big.bin", 200000, 8);
    start({"rx", "-q", "-c", "/nonexistent/dir/out.bin"});
    INDEX big = index_named("big.bin");
    EXPECT_EQ(xmodem_send(big, path("big.bin"), true), 1);
    EXPECT_NE(finish(), 0);
}

} // namespace
} // namespace kavo
