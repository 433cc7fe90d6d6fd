// Modem dialogue of serial lines.
#include "core/lines/modem.h"

#include "core/base/task.h"
#include "core/files/cmdlog.h"
#include "core/files/error.h"
#include "core/term/line_driver.h"
#include "core/term/term_input.h"
#include "core/text/formatter.h"
#include "platform/thread.h"

#include <array>
#include <cctype>

namespace kavo {

// Talks to a line's modem in text: a command string goes out byte by byte, then the result text is
// awaited. modem_init runs the set-up strings through modem_command, which retries and leaves its
// verdict in modem_state: 0 done, 1 not done, -1 no modem. Once a call comes through, modem_read
// gathers the modem's words and modem_connect turns them into the task's speeds and protocol. The
// dialogue works on cur_task and its modemdef, so both must be in place first.
int (*modem_cts)() = nullptr;

namespace {

// The index is the speed code, so the order must stay as it is: 9600 is code 7. The zero at index
// 10 holds its place so that 20800 keeps code 11.
constexpr std::array<int, 17> speed_table = {75,   150,   300,   600,   1200,  2400,  4800,  9600, 19200,
                                             38400, 0,    20800, 41600, 14400, 16800, 7200, 12000};

struct Proto {
    int code;
    std::string_view name;
};
// Order matters to proto_lookup, which takes the first name that fits: with the bare MNP last,
// MNP10 gives 10 and a word such as MNP2 falls through to 1.
constexpr std::array<Proto, 14> proto_table = {{{-8, "HST"},
                                                {-7, "V32"},
                                                {-6, "VFC"},
                                                {-5, "V34"},
                                                {-4, "V32b"},
                                                {-3, "DIRCT"},
                                                {-2, "V42b"},
                                                {-1, "V42"},
                                                {0, "-"},
                                                {3, "MNP3"},
                                                {4, "MNP4"},
                                                {5, "MNP5"},
                                                {10, "MNP10"},
                                                {1, "MNP"}}};

// A speed format in a connect row is tried with the table's speeds, then
// with 2400 x n for n = 1, 2, ... up to 230400 (n = 96): today's modems
// report their port speed (57600, 115200, 230400), and the speed code of
// 230400 (n + 128) still fits the access log's byte.
constexpr int last_speed_step = 96;

// One byte to the port, given up after 1000 ms.
bool put_timed(int c)
{
    // waited counts the pauses made here, 101 tries at most; time a driver spends inside putc
    // comes on top, and a missing putc counts as a failed try.
    for (int waited = 0; waited <= 1000; waited += 10) {
        if (cur_task->drv_ops.putc && cur_task->drv_ops.putc(c) == 0)
            return true;
        sleep_ms(10);
    }
    return false;
}

bool matches_row(const ConnectRow& row, std::string_view buffer, int& speed)
{
    // Without a percent sign the text is searched as it stands and the speed is 0, so
    // modem_connect then depends on the row's own speeds. An empty text would be found in any
    // buffer, hence the test.
    if (row.text.find('%') == std::string::npos) {
        speed = 0;
        return !row.text.empty() && buffer.find(row.text) != std::string_view::npos;
    }
    auto try_speed = [&](int bps) {
        std::string text = str_format(row.text, bps);
        return !text.empty() && buffer.find(text) != std::string_view::npos;
    };
    for (int bps : speed_table) {
        if (try_speed(bps)) {
            speed = bps;
            return true;
        }
    }
    for (int n = 1; n <= last_speed_step; ++n) {
        if (try_speed(2400 * n)) {
            speed = 2400 * n;
            return true;
        }
    }
    return false;
}

} // namespace

int bps_to_code(int bps)
{
    for (std::size_t i = 0; i < speed_table.size(); ++i)
        if (speed_table[i] == bps)
            return static_cast<int>(i);
    // 57600 is not in the table and gives 24 + 128 = 152; 9600 is in it and has already left with
    // 7.
    if (bps > 0 && bps % 2400 == 0)
        return bps / 2400 + 128;
    return -1;
}

int code_to_bps(int code)
{
    if (code >= 0 && code < static_cast<int>(speed_table.size()))
        return speed_table[static_cast<std::size_t>(code)];
    return (code % 128) * 2400;
}

std::string_view proto_name(int code)
{
    for (const auto& p : proto_table)
        if (p.code == code)
            return p.name;
    return "";
}

bool proto_lookup(std::string_view word, int& code)
{
    for (const auto& p : proto_table) {
        if (p.name.size() > word.size())
            continue;
        bool same = true;
        for (std::size_t i = 0; i < p.name.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(p.name[i])) ==
                   std::tolower(static_cast<unsigned char>(word[i]));
        if (same) {
            code = p.code;
            return true;
        }
    }
    return false;
}

// Three characters are instructions: ^ sends a zero byte, | waits for the modem's result, ~ pauses
// a second. The outcome of the zero byte and of the wait is not looked at. When an ordinary byte
// can't be sent, the rest of the string is dropped and 1 returned.
int modem_send(std::string_view command)
{
    tty_log(str_format(">>SEND:%s\n", command));
    line_drain();
    for (char ch : command) {
        if (ch == '^') {
            line_putc(0);
        } else if (ch == '|') {
            modem_wait_result();
        } else if (ch == '~') {
            sleep_sec(1);
        } else if (!put_timed(static_cast<unsigned char>(ch))) {
            return 1;
        }
    }
    line_drain();
    return 0;
}

int modem_wait_result()
{
    const MODEMDEF& md = cur_task->modemdef;
    if (md.result.empty())
        return 0;
    // ser_txbusy reports CTS off as busy, so cmdwait starts to run once the modem takes data
    // again.
    while (line_is_modem() && line_txbusy())
        sleep_ms(50);
    return wait_string(md.result, md.cmdwait);
}

void modem_command(std::string_view command)
{
    TASK& t = *cur_task;
    const MODEMDEF& md = t.modemdef;
    if (line_speed(md.cmdbps) != 0)
        fatal_error(12, "");
    // Old input goes first, or an earlier result text still in the ring could pass for this
    // command's answer.
    line_purge(1);
    line_flow(0);
    int cts = modem_cts ? modem_cts() : 1;
    if (cts < 0)
        fatal_error(12, "GetCommModemStatus");
    if (cts == 0) {
        t.modem_state = 1;
        return;
    }
    bool ok = false;
    // The pause comes before the first try as well. With atretry 0 nothing is sent and the state
    // ends as 1.
    for (int i = 0; i < md.atretry && !ok; ++i) {
        if (!line_is_modem()) {
            t.modem_state = -1;
            return;
        }
        sleep_sec(md.beforecmd);
        if (modem_send(command) != 0) {
            t.modem_state = 1;
            return;
        }
        ok = modem_wait_result() == 0;
        tty_log(ok ? "\n>>OK\n" : "\n>>ERROR\n");
    }
    line_flow(md.flow);
    t.modem_state = ok ? 0 : 1;
}

void modem_init()
{
    TASK& t = *cur_task;
    if (t.kind == LINE_CONSOLE) {
        t.modem_state = -1;
        return;
    }
    if (t.kind != LINE_SERIAL)
        return;
    t.modem_state = 1;
    if (!t.modemdef.atinit.empty())
        modem_command(t.modemdef.atinit);
    if (!t.modemdef.atinit2.empty())
        modem_command(t.modemdef.atinit2);
}

void modem_read(std::string& buffer)
{
    int c;
    // A zero byte ends the pass just as an empty line (-1) does.
    while ((c = line_getc()) > 0) {
        tty_log(std::string(1, static_cast<char>(c)));
        if (buffer.size() >= 127)
            buffer.erase(0, 1);
        buffer.push_back(static_cast<char>(c));
    }
}

int modem_connect(std::string_view buffer)
{
    TASK& t = *cur_task;
    for (const ConnectRow& row : t.modemdef.connect) {
        int speed = 0;
        if (!matches_row(row, buffer, speed))
            continue;
        // A speed given in the row beats the one read from the answer. If the answer says 57600
        // and the row fixes just port_bps at 115200, the port gets 115200 and the other two 57600.
        t.port_bps = row.port_bps ? row.port_bps : speed;
        t.line_bps = row.connect_bps ? row.connect_bps : speed;
        t.data_bps = row.link_bps ? row.link_bps : speed;
        t.protocol = row.protocol;
        tty_log(str_format("\n>>CONNECTED: changed to %ubps %s\n", t.port_bps, proto_name(t.protocol)));
        return 0;
    }
    return 1;
}

void modem_flow(bool on)
{
    TASK& t = *cur_task;
    const MODEMDEF& md = t.modemdef;
    if (t.kind != LINE_SERIAL) {
        line_flow(on ? 1 : 0);
        return;
    }
    if (!on) {
        // The line drops bit 0 of its flow before the modem is told; when flow is turned on, the
        // modem is told first. The purge discards the modem's reply, which could otherwise be read
        // as transfer data.
        line_flow(md.flow & ~1);
        if (!md.atnflow.empty()) {
            modem_send(md.atnflow);
            line_purge(0);
        }
        return;
    }
    if (!md.atflow.empty()) {
        modem_send(md.atflow);
        line_purge(0);
    }
    line_flow(md.flow);
}

void line_hangup()
{
    TASK& t = *cur_task;
    t.in_use = 0;
    if (t.kind == LINE_SERIAL) {
        // Without a hang-up command DTR is dropped instead, and erwait gives the modem time to
        // notice; DTR is not raised again here.
        if (t.modemdef.atoff.empty()) {
            if (line_is_modem()) {
                line_dtr(0);
                sleep_sec(t.modemdef.erwait);
            }
        } else {
            modem_command(t.modemdef.atoff);
        }
    } else if (t.kind == LINE_NET || t.kind == LINE_WWW) {
        line_close();
    }
}

} // namespace kavo
