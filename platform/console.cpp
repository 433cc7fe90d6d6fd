// The local console: raw mode, ANSI screen control, Shift-JIS <-> UTF-8.
#include "platform/console.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace kavo {
namespace {

constexpr int esc_wait_ms = 100; // how long a lone ESC waits for the rest of a sequence
constexpr int seq_wait_ms = 100; // wait between the bytes of one key
constexpr std::size_t max_sequence = 32;

// What a double-byte code without a character prints as (U+30FB).
constexpr std::string_view undefined_char = "\xE3\x83\xBB";

// ---- character conversion ----------------------------------------------

bool is_lead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool is_trail(uint8_t c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }
bool is_kana(uint8_t c) { return c >= 0xA1 && c <= 0xDF; }

// One conversion direction; each thread keeps its own (iconv is not shared).
class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv()
    {
        if (ok())
            iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    // Converts one character; appends it and returns true when it converted.
    bool convert(std::string_view in, std::string& out)
    {
        if (!ok() || in.empty() || in.size() > 8)
            return false;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char src[8];
        std::memcpy(src, in.data(), in.size());
        char dst[32];
        char* ip = src;
        std::size_t il = in.size();
        char* op = dst;
        std::size_t ol = sizeof dst;
        if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0)
            return false;
        if (iconv(cd_, nullptr, nullptr, &op, &ol) == static_cast<std::size_t>(-1))
            return false;
        out.append(dst, static_cast<std::size_t>(op - dst));
        return true;
    }

private:
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t cd_;
};

Iconv& sjis_decoder()
{
    thread_local Iconv cd("UTF-8", "CP932");
    return cd;
}

// Appends the UTF-8 form of one double-byte character.
void put_double(uint8_t lead, uint8_t trail, std::string& out)
{
    char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    if (!sjis_decoder().convert({pair, 2}, out))
        out += undefined_char;
}

// Appends the UTF-8 form of a single-byte character (not a lead byte).
void put_single(uint8_t c, std::string& out)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (is_kana(c)) {
        // Half-width katakana: U+FF61 .. U+FF9F.
        unsigned cp = 0xFF61u + (c - 0xA1u);
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += '?';
    }
}

// Converts Shift-JIS to UTF-8. A lead byte at the end of the text is left in
// *carry when carry is given (to be joined with the next text), else '?'.
void sjis_to_utf8(std::string_view in, std::string& out, int* carry)
{
    std::size_t i = 0;
    if (carry && *carry >= 0 && !in.empty()) {
        uint8_t lead = static_cast<uint8_t>(*carry);
        *carry = -1;
        uint8_t t = static_cast<uint8_t>(in[0]);
        if (is_trail(t)) {
            put_double(lead, t, out);
            i = 1;
        } else {
            out += '?';
        }
    }
    for (; i < in.size(); ++i) {
        uint8_t c = static_cast<uint8_t>(in[i]);
        if (!is_lead(c)) {
            put_single(c, out);
        } else if (i + 1 == in.size()) {
            if (carry)
                *carry = c;
            else
                out += '?';
        } else if (uint8_t t = static_cast<uint8_t>(in[i + 1]); is_trail(t)) {
            put_double(c, t, out);
            ++i;
        } else {
            out += '?';
        }
    }
}

// Length of the UTF-8 sequence a byte starts; 0 when it starts none.
int utf8_length(uint8_t c)
{
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        return 2;
    if (c >= 0xE0 && c <= 0xEF)
        return 3;
    if (c >= 0xF0 && c <= 0xF4)
        return 4;
    return 0;
}

bool is_continuation(uint8_t c) { return (c & 0xC0) == 0x80; }

// Appends the Shift-JIS form of one whole UTF-8 character ('?' when code
// page 932 has none). The plain Shift-JIS table is asked second for the few
// characters that it maps differently (the wave dash and its kin).
void utf8_char_to_sjis(std::string_view ch, std::string& out)
{
    if (ch.size() == 1 && static_cast<uint8_t>(ch[0]) < 0x80) {
        out += ch[0];
        return;
    }
    thread_local Iconv cp932("CP932", "UTF-8");
    thread_local Iconv sjis("SHIFT_JIS", "UTF-8");
    std::string conv;
    if ((cp932.convert(ch, conv) || sjis.convert(ch, conv)) && !conv.empty() && conv.size() <= 2)
        out += conv;
    else
        out += '?';
}

// ---- state ---------------------------------------------------------------

std::atomic<int> in_fd{0};
std::atomic<int> out_fd{1};
std::atomic<int> utf8_mode{-1}; // -1 not decided yet

std::mutex out_mutex;
int out_carry = -1; // a lead byte waiting for its trail byte (under out_mutex)

std::mutex key_mutex; // the key reader's state below
std::deque<uint8_t> raw_bytes;  // read from the keyboard, not looked at yet
std::deque<uint8_t> key_bytes;  // Shift-JIS bytes of a converted key
bool key_eof = false;

// Raw mode bookkeeping, also read from signal handlers.
struct termios saved_mode;
std::atomic<bool> mode_saved{false};
std::atomic<bool> raw_active{false};
std::atomic<bool> cursor_hidden{false};
std::atomic<int> restore_fd{0};
std::once_flag exit_hooks;

bool decide_utf8()
{
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr))
        return false;
    const char* cs = nl_langinfo_l(CODESET, loc);
    bool utf8 = cs && (strcasecmp(cs, "UTF-8") == 0 || strcasecmp(cs, "utf8") == 0);
    freelocale(loc);
    return utf8;
}

// Writes to the console screen in small pieces, each only when the screen
// can take it. A screen that nobody reads (a stopped terminal, a full
// pseudo-terminal) must not stall the host, whose lines draw their status
// under a shared lock: after waiting a moment once, output is dropped until
// the screen takes bytes again.
void write_all(int fd, const char* p, std::size_t n)
{
    constexpr std::size_t piece = 128;
    constexpr int patience_ms = 250;
    static std::atomic<bool> stalled{false};
    while (n > 0) {
        pollfd pf{fd, POLLOUT, 0};
        int r = poll(&pf, 1, stalled.load() ? 0 : patience_ms);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || (pf.revents & (POLLERR | POLLHUP | POLLNVAL))) {
            stalled = r == 0;
            return; // the screen does not take output now; it is lost
        }
        stalled = false;
        ssize_t w = write(fd, p, std::min(n, piece));
        if (w > 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
        } else if (w < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        } else {
            return; // the screen is gone; output is lost
        }
    }
}

void on_exit_restore() { console_restore(); }

void on_fatal_signal(int sig)
{
    console_restore();
    signal(sig, SIG_DFL);
    raise(sig);
}

void install_exit_hooks()
{
    std::atexit(on_exit_restore);
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL)
            continue; // someone else handles it
        struct sigaction sa {};
        sa.sa_handler = on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        sigaction(sig, &sa, nullptr);
    }
}

// ---- key reading (under key_mutex) --------------------------------------

uint64_t now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Next raw byte from the keyboard within timeout_ms (-1: no limit).
int raw_get(int timeout_ms)
{
    for (;;) {
        if (!raw_bytes.empty()) {
            uint8_t c = raw_bytes.front();
            raw_bytes.pop_front();
            return c;
        }
        if (key_eof)
            return console_eof;
        int fd = in_fd.load();
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR)
            continue; // a signal: wait on (the time-out restarts, which only lengthens it)
        if (r < 0) {
            key_eof = true;
            continue;
        }
        if (r == 0)
            return console_none;
        uint8_t buf[64];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0)
            raw_bytes.insert(raw_bytes.end(), buf, buf + n);
        else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            key_eof = true; // end of input, or the terminal is gone
    }
}

void unget(int c) { raw_bytes.push_front(static_cast<uint8_t>(c)); }

// After "ESC [": reads the rest of a control sequence and drops it. A byte
// that cannot belong to it is left for the next key.
void drop_csi()
{
    for (std::size_t n = 0; n < max_sequence; ++n) {
        int c = raw_get(seq_wait_ms);
        if (c < 0)
            return;
        if (c >= 0x40 && c <= 0x7E)
            return; // the final byte
        if (c < 0x20 || c > 0x3F) {
            unget(c);
            return;
        }
    }
}

// Reads one key; console_none when the time ran out, console_eof at the end,
// -3 when a sequence was dropped (read on), else the first byte of the key
// (further bytes are queued in key_bytes).
int read_one(int timeout_ms)
{
    int c = raw_get(timeout_ms);
    if (c < 0)
        return c;
    if (c == 0x1B) {
        int n = raw_get(esc_wait_ms);
        if (n == '[') {
            drop_csi();
            return -3;
        }
        if (n == 'O') {
            int f = raw_get(seq_wait_ms);
            if (f >= 0 && (f < 0x20 || f > 0x7E))
                unget(f);
            return -3;
        }
        if (n >= 0)
            unget(n);
        return 0x1B;
    }
    if (c < 0x80 || !console_utf8())
        return c;

    int len = utf8_length(static_cast<uint8_t>(c));
    if (len == 0)
        return -3; // not a character: dropped
    std::string seq(1, static_cast<char>(c));
    while (static_cast<int>(seq.size()) < len) {
        int d = raw_get(seq_wait_ms);
        if (d < 0)
            return -3;
        if (!is_continuation(static_cast<uint8_t>(d))) {
            unget(d);
            return -3;
        }
        seq += static_cast<char>(d);
    }
    std::string sj;
    utf8_char_to_sjis(seq, sj);
    for (std::size_t i = 1; i < sj.size(); ++i)
        key_bytes.push_back(static_cast<uint8_t>(sj[i]));
    return static_cast<uint8_t>(sj[0]);
}

} // namespace

// ---- public --------------------------------------------------------------

bool console_is_tty() { return isatty(in_fd.load()) == 1; }

void console_raw_on()
{
    int fd = in_fd.load();
    if (isatty(fd) != 1)
        return;
    if (!mode_saved.load()) {
        if (tcgetattr(fd, &saved_mode) != 0)
            return;
        restore_fd.store(fd);
        mode_saved.store(true);
    }
    std::call_once(exit_hooks, install_exit_hooks);
    struct termios t = saved_mode;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    t.c_lflag |= ISIG | NOFLSH; // Ctrl-C stays a signal and discards nothing
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    t.c_cc[VQUIT] = _POSIX_VDISABLE;
    t.c_cc[VSUSP] = _POSIX_VDISABLE;
    if (tcsetattr(fd, TCSADRAIN, &t) == 0)
        raw_active.store(true);
}

void console_restore()
{
    // Only async-signal-safe calls here.
    if (cursor_hidden.exchange(false)) {
        static const char show[] = "\x1b[?25h";
        [[maybe_unused]] ssize_t w = write(out_fd.load(), show, sizeof show - 1);
    }
    if (raw_active.exchange(false) && mode_saved.load())
        tcsetattr(restore_fd.load(), TCSADRAIN, &saved_mode);
}

void console_write(std::string_view sjis)
{
    std::lock_guard<std::mutex> g(out_mutex);
    if (!console_utf8()) {
        write_all(out_fd.load(), sjis.data(), sjis.size());
        return;
    }
    std::string out;
    out.reserve(sjis.size() * 3 / 2 + 4);
    sjis_to_utf8(sjis, out, &out_carry);
    write_all(out_fd.load(), out.data(), out.size());
}

void console_goto(int x, int y)
{
    if (x < 0)
        x = 0;
    if (y < 0)
        y = 0;
    std::string seq = "\x1b[" + std::to_string(y + 1) + ";" + std::to_string(x + 1) + "H";
    console_write(seq);
}

void console_clear() { console_write("\x1b[H\x1b[2J"); }

void console_cursor(bool visible)
{
    cursor_hidden.store(!visible);
    console_write(visible ? "\x1b[?25h" : "\x1b[?25l");
}

int console_read_key(int timeout_ms)
{
    std::lock_guard<std::mutex> g(key_mutex);
    if (!key_bytes.empty()) {
        uint8_t c = key_bytes.front();
        key_bytes.pop_front();
        return c;
    }
    uint64_t deadline = timeout_ms < 0 ? 0 : now_ms() + static_cast<uint64_t>(timeout_ms);
    for (;;) {
        int wait = -1;
        if (timeout_ms >= 0) {
            uint64_t now = now_ms();
            wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
        }
        int c = read_one(wait);
        if (c != -3)
            return c;
    }
}

bool console_utf8()
{
    int m = utf8_mode.load();
    if (m < 0) {
        m = decide_utf8() ? 1 : 0;
        int expected = -1;
        if (!utf8_mode.compare_exchange_strong(expected, m))
            m = expected;
    }
    return m == 1;
}

void console_set_utf8(bool on) { utf8_mode.store(on ? 1 : 0); }

void console_set_fds(int in, int out)
{
    std::scoped_lock g(key_mutex, out_mutex);
    in_fd.store(in);
    out_fd.store(out);
    raw_bytes.clear();
    key_bytes.clear();
    key_eof = false;
    out_carry = -1;
}

std::string console_sjis_to_utf8(std::string_view sjis)
{
    std::string out;
    sjis_to_utf8(sjis, out, nullptr);
    return out;
}

std::string console_utf8_to_sjis(std::string_view utf8)
{
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        uint8_t c = static_cast<uint8_t>(utf8[i]);
        std::size_t len = static_cast<std::size_t>(utf8_length(c));
        std::size_t have = 1;
        while (len > 1 && have < len && i + have < utf8.size() &&
               is_continuation(static_cast<uint8_t>(utf8[i + have])))
            ++have;
        if (len == 0 || have < len) {
            out += '?';
            i += have;
            continue;
        }
        utf8_char_to_sjis(utf8.substr(i, len), out);
        i += len;
    }
    return out;
}

} // namespace kavo
