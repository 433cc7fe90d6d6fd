// The driver binding by line kind, the wrappers' rules (carrier checks, byte
// retries, purge with break, ring waits) and the console driver's ring.
#include "core/term/line_driver.h"

#include "core/files/locks.h"
#include "core/term/console_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

namespace kavo {
namespace {

namespace fs = std::filesystem;

// A scripted driver for serial and telnet lines.
struct Fake {
    // Counts down with each refused byte, so a test sets how many attempts fail before one
    // succeeds.
    int refuse_putc = 0; // refusals before a byte is taken
    int carrier = 1;
    int open_result = 0;
    std::vector<int> sent;
    std::vector<int> breaks;
    int putc_calls = 0;
    int purges = 0;
} fake;

// The entries are plain function pointers, so the lambdas can't capture and keep their state in
// the global fake. They are matched to DrvOps by position: the order here must follow the order of
// its members.
const DrvOps fake_ops{
    [](int, int, int) { return fake.open_result; },
    [](int) { return 0; },
    [](int c) {
        ++fake.putc_calls;
        if (fake.refuse_putc > 0) {
            --fake.refuse_putc;
            return -1;
        }
        fake.sent.push_back(c);
        return 0;
    },
    [] { return -1; },
    [] { return 0; },
    [] { return 0; },
    [](int) { ++fake.purges; },
    [](int tenths) { fake.breaks.push_back(tenths); },
    [](int) {},
    [] { return 0; },
    [] { return fake.carrier; },
    [](int) {},
    [] { return 0; },
    [] { return 1; },
};

// Lines of the table used here: the console (line 0), and one serial, one
// telnet and one web line, found or created once for the whole run.
TASK* line_of_kind(int kind)
{
    // Lines stay in the table after a test, so an existing one of the kind is reused and the table
    // does not grow with each test. The result can be null when creation fails, which SetUp
    // checks.
    for (int i = 0; i < ntasks; ++i)
        if (tasks[static_cast<std::size_t>(i)]->kind == kind)
            return tasks[static_cast<std::size_t>(i)];
    return task_create(kind, 0);
}

// Gives each test a known set of lines bound to the fake driver, an empty console ring and a
// temporary working directory. Tests pick the current line with use() before calling the line_
// wrappers.
class LineDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ntasks > 0 || task_create(LINE_CONSOLE, 0));
        ASSERT_EQ(tasks[0]->kind, LINE_CONSOLE);
        serial_ = line_of_kind(LINE_SERIAL);
        net_ = line_of_kind(LINE_NET);
        web_ = line_of_kind(LINE_WWW);
        ASSERT_TRUE(serial_ && net_ && web_);
        fake = Fake{};
        // Registration has to come before drv_setup, which binds the registered operations to the
        // existing lines.
        drv_register(LINE_SERIAL, fake_ops);
        drv_register(LINE_NET, fake_ops);
        drv_setup();
        saved_task_ = cur_task;
        saved_line_ = cur_line;
        std::string templ = (fs::temp_directory_path() / "kavo_drv_XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        fs::create_directory(dir_ / "errors");
        drain_console();
    }
    void TearDown() override
    {
        // These fields outlive the test along with the lines, and a leftover in_use or kicked
        // would change the carrier checks of the next one.
        for (TASK* t : {tasks[0], serial_, net_, web_}) {
            t->in_use = 0;
            t->protocol = 0;
            t->kicked = 0;
        }
        drain_console();
        drv_unregister(LINE_SERIAL);
        drv_unregister(LINE_NET);
        // Binds again after the fakes are unregistered, so that the serial and telnet lines do not
        // keep the fake's operations.
        drv_setup();
        cur_task = saved_task_;
        cur_line = saved_line_;
        // The old directory is restored first, so the process is not left in a directory that no
        // longer exists.
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
    }
    static void drain_console()
    {
        // Equal indexes mean an empty ring; both are set under the input lock, since another
        // thread may push.
        InputLock l = lock_input();
        tasks[0]->inbuf_rd = tasks[0]->inbuf_wr = 0;
    }
    void use(TASK* t) { cur_task = t; }

    TASK* serial_ = nullptr;
    TASK* net_ = nullptr;
    TASK* web_ = nullptr;
    TASK* saved_task_ = nullptr;
    int8_t saved_line_ = 0;
    fs::path dir_, old_cwd_;
};

TEST_F(LineDriver, BindingByKind)
{
    EXPECT_EQ(tasks[0]->drv_ops.getc, console_ops().getc);
    EXPECT_EQ(serial_->drv_ops.putc, fake_ops.putc);
    EXPECT_EQ(serial_->port_handle, -1);
    EXPECT_FALSE(net_->socket.valid());
    EXPECT_EQ(web_->request_socket, nullptr);
    EXPECT_TRUE(drv_registered(LINE_CONSOLE));
    EXPECT_TRUE(drv_registered(LINE_SERIAL));

    // A kind without a driver has no operations that pretend to work.
    if (!drv_registered(LINE_WWW)) {
        // Runs when no web driver is registered; with one present, the line would have real
        // operations and these results would not apply.
        use(web_);
        EXPECT_EQ(web_->drv_ops.putc, nullptr);
        EXPECT_EQ(line_open(9600), 1);
        EXPECT_EQ(line_carrier(), 0);
        EXPECT_EQ(line_getc(), -1);
        // Needed for the throws below: a line that is not in use does not drop for a missing
        // carrier.
        web_->in_use = 1;
        EXPECT_THROW(line_check(), SessionDrop);
        EXPECT_THROW(line_putc('x'), SessionDrop);
    }
}

TEST_F(LineDriver, CarrierCheck)
{
    struct Case {
        int in_use, protocol, carrier;
        bool drops;
    };
    // A drop needs a line in use, no carrier and a protocol other than -3. So {1, 100, 0} drops,
    // while {0, 0, 0} does not because the line is idle.
    const Case cases[] = {
        {1, 0, 1, false}, {1, 0, 0, true}, {0, 0, 0, false},
        {1, -3, 0, false}, // a direct line never drops
        {1, 100, 0, true},
    };
    use(net_);
    for (const auto& c : cases) {
        net_->in_use = c.in_use;
        net_->protocol = c.protocol;
        fake.carrier = c.carrier;
        if (c.drops) {
            // Caught by hand and not with EXPECT_THROW, so that the reason inside the exception
            // can be checked as well.
            try {
                line_check();
                ADD_FAILURE() << "no drop";
            } catch (const SessionDrop& d) {
                EXPECT_EQ(d.reason, DROP_CARRIER);
            }
        } else {
            EXPECT_NO_THROW(line_check());
        }
    }
}

TEST_F(LineDriver, PutcRetriesUntilTakenOrCarrierGone)
{
    use(net_);
    net_->in_use = 1;
    // Three refusals and one success make the four calls expected below. The byte 0x1FF must reach
    // the driver cut to its low eight bits, 0xFF.
    fake.refuse_putc = 3;
    EXPECT_EQ(line_putc(0x1FF), 0);
    EXPECT_EQ(fake.putc_calls, 4);
    ASSERT_EQ(fake.sent.size(), 1u);
    EXPECT_EQ(fake.sent[0], 0xFF);

    // Far more refusals than should be used up: the retry loop has to end through the lost
    // carrier. The sent count stays at 1, from the first half of the test.
    fake.refuse_putc = 1000000;
    fake.carrier = 0;
    EXPECT_THROW(line_putc('a'), SessionDrop);
    EXPECT_EQ(fake.sent.size(), 1u);
}

TEST_F(LineDriver, PurgeBreaksOnlyForHangupSetting)
{
    struct Case {
        int kind, flushbreak, all;
        bool breaks;
    };
    // A break is sent when the line is serial, flushbreak is 2 and all is nonzero; the other rows
    // each miss one of these.
    const Case cases[] = {
        {LINE_SERIAL, 2, 1, true},  {LINE_SERIAL, 1, 1, false}, {LINE_SERIAL, 0, 1, false},
        {LINE_SERIAL, 2, 0, false}, {LINE_NET, 2, 1, false},
    };
    for (const auto& c : cases) {
        TASK* t = c.kind == LINE_SERIAL ? serial_ : net_;
        use(t);
        t->modemdef.flushbreak = c.flushbreak;
        t->break_flag = 1;
        fake.breaks.clear();
        fake.purges = 0;
        line_purge(c.all);
        // The driver's purge runs once and break_flag is cleared in every row, whether or not a
        // break goes out.
        EXPECT_EQ(fake.purges, 1);
        EXPECT_EQ(t->break_flag, 0);
        if (c.breaks) {
            ASSERT_EQ(fake.breaks.size(), 1u);
            EXPECT_EQ(fake.breaks[0], 5);
        } else {
            EXPECT_TRUE(fake.breaks.empty());
        }
        // Set back here because the line is kept for later tests and TearDown does not reset this
        // field.
        t->modemdef.flushbreak = 0;
    }
}

TEST_F(LineDriver, OpenByKind)
{
    use(tasks[0]);
    EXPECT_EQ(line_open(9600), 0);
    use(net_);
    EXPECT_EQ(line_open(0), 0);
    fake.open_result = 1;
    // A failed connection open refuses that connection only.
    EXPECT_EQ(line_start(0), 1);
    use(serial_);
    fake.open_result = 0;
    EXPECT_EQ(line_open(2400), 0);
    EXPECT_EQ(line_is_modem(), 1);
}

TEST_F(LineDriver, SerialOpenFailureEndsHost)
{
    // This style starts the test program afresh for the child process and does not merely fork,
    // which suits a program that also runs threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    use(serial_);
    fake.open_result = 1;
    // The exit happens in the child, so the test process itself goes on.
    EXPECT_EXIT(line_open(2400), ::testing::ExitedWithCode(1), "");
}

TEST_F(LineDriver, ConsoleRingOrderWrapAndFull)
{
    use(tasks[0]);
    EXPECT_EQ(line_getc(), -1);
    EXPECT_EQ(line_rxcount(), 0);
    // Fill to the brim: one slot always stays free.
    int pushed = 0;
    // A push returns false when the ring is full, so pushed ends as the number of bytes accepted.
    while (console_ring_push(static_cast<std::uint8_t>(pushed & 0xFF)))
        ++pushed;
    EXPECT_EQ(pushed, inbuf_size - 1);
    EXPECT_EQ(line_rxcount(), inbuf_size - 1);
    // Takes 1000 bytes out to make room for the 1000 pushed next, which then run past the end of
    // the buffer. inbuf_size has to be above 1000 for this.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(line_getc(), i & 0xFF);
    // Wrap around the end of the ring.
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(console_ring_push(static_cast<std::uint8_t>(0x80 + (i % 0x70))));
    // The older bytes must come out before the new ones. The new values run from 0x80 to 0xEF in
    // their own cycle, so a mix-up of the two batches shows.
    for (int i = 1000; i < inbuf_size - 1; ++i)
        ASSERT_EQ(line_getc(), i & 0xFF);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(line_getc(), 0x80 + (i % 0x70));
    EXPECT_EQ(line_getc(), -1);
}

TEST_F(LineDriver, ConsoleDriverWorksOnLineZeroFromAnyLine)
{
    use(net_); // the console driver ignores the current line
    console_ring_push('q');
    EXPECT_EQ(console_ops().rxcount(), 1);
    EXPECT_EQ(console_ops().getc(), 'q');
    // A kicked console reports its carrier as lost, so the ordinary carrier check can end its
    // session too.
    tasks[0]->kicked = 1;
    EXPECT_EQ(console_ops().carrier(), 0);
    tasks[0]->kicked = 0;
    EXPECT_EQ(console_ops().carrier(), 1);
    EXPECT_EQ(console_ops().is_modem(), 0);
}

TEST_F(LineDriver, ConsolePurgeStopsAtNul)
{
    use(tasks[0]);
    // The purge takes a, b and the NUL itself and then stops, which leaves c as the next byte
    // read.
    for (int c : {int('a'), int('b'), 0, int('c')})
        console_ring_push(static_cast<std::uint8_t>(c));
    tasks[0]->break_flag = 1;
    line_purge(1);
    EXPECT_EQ(tasks[0]->break_flag, 0);
    EXPECT_EQ(line_getc(), 'c');
    EXPECT_EQ(line_getc(), -1);
}

TEST_F(LineDriver, KeyboardThreadFeedsConsoleInOrder)
{
    use(tasks[0]);
    // Being constexpr, total can be used inside the thread's lambda without a capture.
    constexpr int total = 20000;
    std::thread keyboard([] {
        // The count is large so that both threads meet the full and the empty ring many times. A
        // full ring refuses the byte and the writer tries again, so none may be lost.
        for (int i = 0; i < total; ++i)
            while (!console_ring_push(static_cast<std::uint8_t>(1 + i % 250)))
                std::this_thread::yield();
    });
    for (int i = 0; i < total; ++i) {
        int c;
        // An empty ring gives -1, which can't be confused with data as the bytes sent are 1 to
        // 250. After the wait the ring is read again, since the wait may also end by its timeout.
        while ((c = line_getc()) < 0)
            ring_wait(50);
        ASSERT_EQ(c, 1 + i % 250);
    }
    keyboard.join();
}

TEST_F(LineDriver, RingWaitReturnsOnInputOrAtOnce)
{
    use(tasks[0]);
    // Zero and negative times must return without blocking, even with an empty ring.
    ring_wait(0);
    wait_input(-5);
    console_ring_push('k');
    ring_wait(600000); // input waiting: returns at once
    EXPECT_EQ(line_getc(), 'k');
    // Here the ring is empty when the wait begins, so the push from the other thread has to wake
    // it. A missed wake-up would show as a test that hangs for the full time.
    std::thread later([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        console_ring_push('z');
    });
    ring_wait(600000);
    // A thread object that is still joinable when destroyed ends the program, so it is joined
    // before the test returns.
    later.join();
    EXPECT_EQ(line_getc(), 'z');
}

} // namespace
} // namespace kavo
