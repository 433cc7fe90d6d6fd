// The key reader of the current line, single-key prompts and the raw string
// wait used by the modem dialogue and the network protocol.
#include "core/term/term_input.h"

#include "core/base/console_output.h"
#include "core/base/task.h"
#include "core/defs/message_numbers.h"
#include "core/files/cmdlog.h"
#include "core/files/error.h"
#include "core/term/line_driver.h"
#include "core/term/message_text.h"
#include "core/term/session_timers.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/text_util.h"
#include "platform/console.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace kavo {

namespace {

constexpr std::size_t window_size = 128;

// The receive window of wait_string: the last 127 bytes, NUL-terminated.
class ReplyWindow {
public:
    void add(char c)
    {
        if (len_ == window_size - 1) {
            std::memmove(buf_.data(), buf_.data() + 1, len_ - 1);
            --len_;
        }
        buf_[len_++] = c;
        buf_[len_] = '\0';
    }
    void clear()
    {
        len_ = 0;
        buf_[0] = '\0';
    }
    std::string_view text() const { return {buf_.data(), len_}; }

private:
    std::array<char, window_size> buf_{};
    std::size_t len_ = 0;
};

// Reads the line for `seconds`. Each byte (CR, LF and CR LF as one "\n") is
// logged, added to the window and offered to `seen`, which ends the wait by
// returning true. 0 seen; 1 time-out or break.
template <class Seen>
int wait_reply(int seconds, Seen seen)
{
    TASK& t = *cur_task;
    ReplyWindow window;
    uint32_t start = session_clock.now();
    bool after_cr = false;
    for (;;) {
        if (static_cast<int64_t>(session_clock.now()) - start >= seconds)
            return 1;
        int c = line_getc();
        if (c >= 0) {
            bool was_cr = after_cr;
            after_cr = c == '\r';
            if (c == '\n' && was_cr)
                continue;
            if (c == '\r')
                c = '\n';
            if (c == 0x01) // the privileged marker never enters from a line
                continue;
            char ch = static_cast<char>(c);
            tty_log(std::string_view(&ch, 1));
            window.add(ch);
            if (seen(window))
                return 0;
            continue;
        }
        if (t.break_flag)
            return 1;
        line_check();
        session_clock.wait_input(seconds * 1000);
    }
}

// A line end in a wanted text reads as the window holds it: CR, LF and
// CR LF each become one "\n".
std::string line_ends_as_lf(std::string_view text)
{
    std::string out;
    bool after_cr = false;
    for (char c : text) {
        bool was_cr = after_cr;
        after_cr = c == '\r';
        if (c == '\n' && was_cr)
            continue;
        out.push_back(c == '\r' ? '\n' : c);
    }
    return out;
}

} // namespace

int term_prompt_key(std::string_view prompt)
{
    if (line_status_refresh != nullptr)
        line_status_refresh();
    term_puts(prompt);
    int k = term_getkey();
    cur_task->key_answered = k >= 0 && k != '\r' && k != '\n';
    if (k >= 0x20)
        term_putc(k);
    else if (k == 4)
        term_puts("^D");
    else
        term_putc(' ');
    return k;
}

int hit_key()
{
    put_msg(msg_typekey);
    int k = term_getkey();
    if (k == 3 || cur_task->break_flag)
        return 1;
    term_putc('\n');
    return 0;
}

int wait_string(std::string_view wanted, int seconds)
{
    if (wanted.empty()) {
        std::array<char, window_size> line{};
        return wait_string_line(line, seconds);
    }
    // Every byte is checked as it arrives, so a match always ends the window.
    std::string want = line_ends_as_lf(wanted);
    return wait_reply(seconds, [&want](const ReplyWindow& w) {
        return w.text().ends_with(want);
    });
}

int wait_string_line(std::span<char> out, int seconds)
{
    if (!out.empty())
        out[0] = '\0';
    return wait_reply(seconds, [out](ReplyWindow& w) {
        std::string_view line = w.text();
        if (line.empty() || line.back() != '\n')
            return false;
        if (line.size() == 1) {
            w.clear();
            return false;
        }
        if (!out.empty()) {
            std::size_t n = std::min(line.size(), out.size() - 1);
            std::memcpy(out.data(), line.data(), n);
            out[n] = '\0';
        }
        return true;
    });
}

void line_discard()
{
    do {
        line_purge(0);
        session_clock.sleep(1);
        line_check();
    } while (line_getc() >= 0);
}

int con_ask_yn(std::string_view question)
{
    con_printf("%s <Y/N>?", question);
    for (;;) {
        int k = console_read_key(1000);
        if (k == -2) {
            con_puts("\n");
            return 1;
        }
        if (k == 'y' || k == 'Y' || k == 'n' || k == 'N') {
            con_putc(k);
            con_puts("\n");
            // An Enter typed after the key out of habit must not reach
            // whatever reads the console next.
            while (console_read_key(0) >= 0) {
            }
            return (k == 'y' || k == 'Y') ? 0 : 1;
        }
    }
}

char* get_command(char* line, std::span<char> word)
{
    if (!word.empty())
        word[0] = '\0';
    if (line == nullptr)
        return nullptr;
    if (cur_task && cur_task->typeahead == nullptr) {
        if (char* semi = std::strchr(line, ';')) {
            *semi = '\0';
            cur_task->typeahead = semi + 1;
        }
    }
    std::size_t len = std::strlen(line);
    while (len > 0 && static_cast<unsigned char>(line[len - 1]) <= 0x20)
        line[--len] = '\0';
    char* p = line;
    while (*p != '\0' && static_cast<unsigned char>(*p) <= 0x20)
        ++p;
    std::size_t w = 0;
    const std::size_t room = word.empty() ? 0 : word.size() - 1;
    while (*p != '\0') {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || command_word_stops.find(static_cast<char>(c)) != std::string_view::npos)
            break;
        std::size_t n = (sjis_lead(c) && p[1] != '\0') ? 2 : 1;
        if (w + n > room)
            break;
        std::memcpy(word.data() + w, p, n);
        w += n;
        p += n;
    }
    if (!word.empty())
        word[w] = '\0';
    while (*p == ' ' || *p == '\t')
        ++p;
    return *p != '\0' ? p : nullptr;
}

} // namespace kavo
