// Question routines on the line editor: defaults written in the question,
// yes/no, numbers, on/off flags, passwords and subjects.
#include "core/term/questions.h"

#include "core/base/config.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/term/message_text.h"
#include "core/term/key_reader.h"
#include "core/term/line_editing.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/sjis.h"
#include "core/text/text_util.h"

#include <algorithm>
#include <array>
#include <string>

namespace kavo {

namespace {

// Counts the terminator, so a subject holds at most 63 bytes.
constexpr std::size_t subject_size = 64;
constexpr int subject_columns = 63;
// Excludes the terminator: a buffer needs 10 bytes to take the longest password.
constexpr std::size_t password_max = 9;
// Compared after each digit in board_reply, so the count there never gets past 10000009 and fits a
// 32-bit long.
constexpr long reply_count_max = 1000000;

// Bytes of the character at i, which must lie inside s. A lead byte that ends the text counts as
// 1, so a walk by these steps never passes the end.
std::size_t char_len(std::string_view s, std::size_t i)
{
    return (sjis_lead(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ? 2 : 1;
}

// The default answer written in a question: inside its last "(...)", after a
// ':' there, or inside "[...]" there. Walks characters, so a trail byte is
// never taken for a bracket.
std::string default_from(std::string_view q)
{
    // Byte searches are enough for the parentheses, which lie below the range of Shift JIS trail
    // bytes. '[' and ']' lie inside it, hence the walk by characters further down.
    std::size_t open = q.rfind('(');
    if (open == std::string_view::npos)
        return {};
    std::string_view rest = q.substr(open + 1);
    std::size_t close = rest.find(')');
    if (close == std::string_view::npos)
        return {};
    std::string_view inner = rest.substr(0, close);
    std::string out;
    std::size_t end = inner.size();
    for (std::size_t i = 0; i < end;) {
        std::size_t n = char_len(inner, i);
        char c = inner[i];
        if (n == 1 && c == ':') {
            // Each ':' drops what was gathered, so the text after the last one remains:
            // "(sort:date)" gives "date".
            out.clear();
        } else if (n == 1 && c == '[') {
            std::size_t j = i + 1;
            while (j < end && !(inner[j] == ']' && char_len(inner, j) == 1))
                j += char_len(inner, j);
            if (j < end) {
                // Dropping the text so far and ending the walk at ']' leaves only what the
                // brackets hold: "(y/[n])" gathers "y/", then gives "n". A '[' that is never
                // closed stays as an ordinary character.
                out.clear();
                end = j;
            } else {
                out.push_back(c);
            }
        } else {
            out.append(inner.substr(i, n));
        }
        i += n;
    }
    return out;
}

// Copies text into buf at a character boundary and terminates it.
void copy_out(std::span<char> buf, std::string_view text)
{
    if (!buf.empty())
        sjis_strncpy(buf, text);
}

// Folds byte by byte, which can also change the trail byte of a double-byte character. The result
// therefore serves for comparing only, not for showing or storing.
std::string lower_ascii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Asks again until the first character above a blank is y or n in either case. An empty answer
// takes the default in the question, so "(Y)" makes Enter a yes; without a default it asks again.
// `cancelled` is what the caller gets for a cancelled input.
int yes_no(std::string_view question, int cancelled)
{
    for (;;) {
        term_puts(question);
        std::array<char, 10> answer{};
        if (input_default(question, message_text(msg_yes_no), answer) != 0)
            return cancelled;
        char first = '\0';
        for (char c : field_view(answer)) {
            if (static_cast<unsigned char>(c) > 0x20) {
                first = c;
                break;
            }
        }
        if (first == 'y' || first == 'Y')
            return 1;
        if (first == 'n' || first == 'N')
            return 0;
    }
}

// Prints "label: <value>\n" and the blanks that put the answer under it.
template <class V>
void show_old_value(std::string_view fmt, std::string_view label, const V& value)
{
    term_printf(fmt, label, value);
    term_printf("%*s: ", static_cast<int>(label.size()), "");
}

// A minus sign counts as a digit here.
int decimal_digits(long v)
{
    return static_cast<int>(std::to_string(v).size());
}

bool begins_with_re(std::string_view s, bool any_case)
{
    if (s.size() < 3)
        return false;
    if (!any_case)
        return s.substr(0, 3) == "Re:";
    return lower_ascii(s.substr(0, 3)) == "re:";
}

// Raises the reply count, matching the prefix by exact case: "x" becomes "Re:x", "Re:x" becomes
// "Re^2:x" and "Re^2:x" becomes "Re^3:x".
std::string board_reply(std::string_view s)
{
    if (s.starts_with("Re:")) {
        std::string out = str_format("Re^%ld:", 2L);
        out.append(s.substr(3));
        return out;
    }
    if (!s.starts_with("Re^"))
        return "Re:" + std::string(s);
    long n = 0;
    std::size_t i = 3;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        n = n * 10 + (s[i] - '0');
        ++i;
        if (n > reply_count_max) {
            // Too large a count starts over: n goes back to 0 and the remaining digits are
            // skipped, so the result begins with "Re:" again.
            n = 0;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9')
                ++i;
        }
    }
    // "Re^" without a number and colon after it is no reply mark; the subject goes back unchanged.
    if (i >= s.size() || s[i] != ':')
        return std::string(s);
    // n is 0 after a restart or for "Re^:", and both give a plain "Re:".
    std::string out = n + 1 == 1 ? std::string("Re:") : str_format("Re^%ld:", n + 1);
    out.append(s.substr(i + 1));
    return out;
}

} // namespace

int input_default(std::string_view question, std::string_view prompt, std::span<char> buf)
{
    if (buf.empty())
        return 1;
    if (term_gets(prompt, buf) != 0)
        return 1;
    // Only a completed empty answer takes the default; with none in the question, buf stays empty
    // and the result is still 0.
    if (buf[0] == '\0')
        copy_out(buf, default_from(question));
    return 0;
}

int input_default(std::string_view prompt, std::span<char> buf)
{
    return input_default(prompt, prompt, buf);
}

int ask_yes(std::string_view question)
{
    return yes_no(question, 0);
}

int ask_yes_no(std::string_view question)
{
    return yes_no(question, -1);
}

long input_number(std::string_view label, long old_value, long lo, long hi)
{
    show_old_value("%s: %ld\n", label, old_value);
    std::array<char, 24> answer{};
    // Room for as many digits as hi has, plus the terminator: with hi 100 the buffer is 4 bytes.
    auto size = static_cast<std::size_t>(decimal_digits(hi)) + 1;
    std::span<char> buf(answer.data(), std::min(size, answer.size()));
    if (term_gets("", buf) == 0 && buf[0] != '\0') {
        long v = str_to_num(field_view(buf.data(), buf.size()));
        // A negative value is refused even when lo is below zero. Refused, empty and cancelled
        // answers all end in the old value, so the caller cannot tell them apart.
        if (v >= 0 && v >= lo && v <= hi)
            return v;
    }
    put_msg(msg_notchange);
    return old_value;
}

int input_onoff(std::string_view label, uint8_t& flag)
{
    // Goes through an int copy; a refused answer writes the old value back unchanged.
    int v = flag;
    int r = input_onoff(label, v);
    flag = static_cast<uint8_t>(v);
    return r;
}

int input_onoff(std::string_view label, int& flag)
{
    show_old_value("%s: %s\n", label, flag ? "on" : "off");
    // The answer overwrites the start of the task's shared workbuf.
    std::span<char> buf(cur_task->workbuf.data(), 10);
    if (term_gets("", buf) == 0) {
        // Case is ignored but the whole answer must match, so "ON" is taken and "o" is not.
        std::string answer = lower_ascii(field_view(buf.data(), buf.size()));
        if (answer == "off" || answer == "on") {
            flag = answer == "on" ? 1 : 0;
            return 0;
        }
    }
    put_msg(msg_notchange);
    return 1;
}

int input_password(std::span<char> buf)
{
    if (buf.empty())
        return 1;
    // One byte stays free for the terminator, which is written only at Enter or ^C.
    std::size_t max = std::min(password_max, buf.size() - 1);
    std::size_t len = 0;
    bool echo = sys_def.pw_x != 0;
    for (;;) {
        int k = term_getkey();
        if (k == 3) {
            term_putc('\n');
            buf[0] = '\0';
            return 1;
        }
        if (k == '\r' || k == '\n') {
            term_putc('\n');
            buf[len] = '\0';
            return 0;
        }
        if (k == 0x08 || k == 0x7F) {
            if (len > 0) {
                --len;
                // One backspace for each 'X' shown; without echo nothing is on the screen to take
                // back.
                if (echo)
                    term_putc(0x08);
            }
        } else if (k == 0x15) {
            for (; len > 0; --len)
                if (echo)
                    term_putc(0x08);
        } else if (sjis_lead(static_cast<unsigned char>(k))) {
            // The second byte is read and dropped as well, or it would enter the password as a key
            // of its own.
            term_getkey(); // double-byte characters cannot be used
        } else if (k == 0x00 || k == 0x01) {
            // NUL would end the password early; the marker is never input.
        } else if (len < max) {
            // Keys beyond max are dropped without an 'X', so the echo keeps matching len.
            buf[len++] = static_cast<char>(k);
            if (echo)
                term_putc('X');
        }
    }
}

// A cancelled input returns before dest is written, so its old content stays.
int input_subject(std::string_view prompt, std::span<char> dest,
                  std::optional<std::string_view> replied, bool mail)
{
    TASK& t = *cur_task;
    std::span<char> answer(t.workbuf.data(), subject_size);
    std::string subject;
    if (replied) {
        std::array<char, subject_size> reply{};
        re_subject(reply, *replied, mail);
        // Kept apart from workbuf, which the next prompt overwrites, so that an empty answer can
        // still fall back on it.
        subject = std::string(field_view(reply));
        if (!mail || sys_def.mailmode) {
            term_printf("%s%s\n", prompt, subject);
            if (term_gets(prompt, answer) != 0)
                return 1;
            if (answer[0] != '\0')
                subject = std::string(field_view(answer.data(), answer.size()));
        }
    } else {
        for (;;) {
            if (term_gets(prompt, answer) != 0)
                return 1;
            // An empty first answer is asked once more. A second empty one is accepted, unless
            // forcetitle is set: then the loop goes on until something is typed or the input is
            // cancelled.
            if (answer[0] == '\0' && term_gets(prompt, answer) != 0)
                return 1;
            if (answer[0] != '\0' || !sys_def.forcetitle)
                break;
        }
        subject = std::string(field_view(answer.data(), answer.size()));
    }
    copy_out(dest.first(std::min(dest.size(), subject_size)), subject);
    return 0;
}

int re_subject(std::span<char> dest, std::string_view subject, bool mail)
{
    std::string out;
    // Mail gets the prefix once, whatever its case: "RE: x" stays as it is. Boards count replies
    // instead.
    if (mail)
        out = begins_with_re(subject, true) ? std::string(subject) : "Re:" + std::string(subject);
    else
        out = board_reply(subject);
    // Cut after the prefix is added, so a long subject loses its end and not the "Re:".
    str_cut_width(out, subject_columns);
    copy_out(dest.first(std::min(dest.size(), subject_size)), out);
    return 0;
}

} // namespace kavo
