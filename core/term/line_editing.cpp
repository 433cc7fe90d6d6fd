// The one-line editor: type-ahead answers, a default text, and the editing
// keys on the caller's terminal, with Shift-JIS pairs stored and erased whole.
#include "core/term/line_editing.h"

#include "core/base/config.h"
#include "core/base/task.h"
#include "core/term/key_reader.h"
#include "core/term/session_timers.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/sjis.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kavo {

namespace {

constexpr int max_columns = 511;
constexpr int key_ctrl_c = 0x03;
constexpr int key_ctrl_d = 0x04;
constexpr int key_bs = 0x08;
constexpr int key_tab = 0x09;
constexpr int key_lf = 0x0A;
constexpr int key_cr = 0x0D;
constexpr int key_ctrl_r = 0x12;
constexpr int key_ctrl_u = 0x15;
constexpr int key_esc = 0x1B;
constexpr int key_del = 0x7F;
constexpr int stopped_by_break = 3;

// Width marks of the stored bytes.
constexpr int8_t mark_plain = 0;  // an ordinary byte or a lead byte: one column
constexpr int8_t mark_trail = -1; // trail byte of a double-byte character
constexpr int8_t mark_esc = 2;    // ESC, shown as "^["

int next_tab_stop(int column) { return (column / 8 + 1) * 8; }

// Takes the next answer of the type-ahead text into buf.
void take_typeahead(TASK& t, std::span<char> buf)
{
    const char* p = t.typeahead;
    std::size_t room = buf.size() - 1;
    std::size_t n = 0;
    while (*p != '\0' && *p != ';') {
        auto c = static_cast<unsigned char>(*p);
        std::size_t step = (sjis_lead(c) && p[1] != '\0') ? 2 : 1;
        if (n + step > room)
            break;
        for (std::size_t i = 0; i < step; ++i)
            if (p[i] != '\x01') // the privileged marker is never an answer
                buf[n++] = p[i];
        p += step;
    }
    buf[n] = '\0';
    while (*p != '\0' && *p != ';')
        ++p;
    t.typeahead = *p == '\0' ? nullptr : p + 1;
    term_putc('\n');
}

// A line asked right after a one-key answer: a line end that comes first
// and came with the key (already waiting behind it when it was taken, or on
// a serial line read within key_burst_ms of it) was typed with the key and
// is not this line's answer; one typed later is.
struct AfterKey {
    bool active = false;
    bool followed = false;
    uint64_t taken_ms = 0;
    uint64_t burst_ms = 0;

    bool came_with_key(uint64_t read_ms) const
    {
        return followed || (burst_ms > 0 && read_ms - taken_ms <= burst_ms);
    }
};

class LineEditor {
public:
    LineEditor(std::span<char> buf, int start_column, AfterKey after_key)
        : buf_(buf), limit_(std::min<int>(static_cast<int>(buf.size()) - 1, max_columns)),
          start_(start_column), column_(start_column), after_key_(after_key)
    {
        buf_[0] = '\0';
    }

    // Shows the default text; false when its output was stopped.
    bool put_default(std::string_view deflt);
    // Reads keys until the line is entered (0) or cancelled (1).
    int run();

private:
    int used() const { return column_ - start_; }
    std::size_t room() const { return buf_.size() - 1 - len_; }
    bool kanjibs() const { return cur_task->user.kanjibs != 0; }

    // Stores one byte with its mark and echoes it; the echo's result.
    int store(unsigned char c, int8_t mark);
    int store_pair(unsigned char lead, unsigned char trail);
    static int echo(unsigned char c);
    static int columns(int8_t mark) { return mark <= 0 ? 1 : mark; }
    void double_byte(unsigned char lead);
    void erase_last();
    void erase_all();
    void redraw();

    std::span<char> buf_;
    std::array<int8_t, max_columns + 1> marks_{};
    std::size_t len_ = 0;
    int limit_;
    int start_;
    int column_;
    bool cancelled_ = false;
    AfterKey after_key_;
};

int LineEditor::echo(unsigned char c)
{
    if (c == key_esc)
        return term_puts("^[");
    return term_putc(c);
}

int LineEditor::store(unsigned char c, int8_t mark)
{
    if (len_ >= marks_.size() || room() == 0)
        return 0;
    buf_[len_] = static_cast<char>(c);
    marks_[len_] = mark;
    ++len_;
    column_ += columns(mark);
    int r = echo(c);
    if (r == stopped_by_break)
        cancelled_ = true;
    return r;
}

// Both bytes are stored before either is echoed, so the text never holds
// half a character.
int LineEditor::store_pair(unsigned char lead, unsigned char trail)
{
    if (len_ + 2 > marks_.size() || room() < 2)
        return 0;
    buf_[len_] = static_cast<char>(lead);
    marks_[len_] = mark_plain;
    buf_[len_ + 1] = static_cast<char>(trail);
    marks_[len_ + 1] = mark_trail;
    len_ += 2;
    column_ += 2;
    int r = echo(lead);
    if (r == 0)
        r = echo(trail);
    if (r == stopped_by_break)
        cancelled_ = true;
    return r;
}

bool LineEditor::put_default(std::string_view deflt)
{
    for (std::size_t i = 0; i < deflt.size(); ++i) {
        auto c = static_cast<unsigned char>(deflt[i]);
        int r = 0;
        if (sjis_lead(c)) {
            if (i + 1 >= deflt.size() || !sjis_trail(static_cast<unsigned char>(deflt[i + 1])))
                continue; // a broken pair is left out
            if (used() >= limit_ - 1 || room() < 2)
                break;
            r = store_pair(c, static_cast<unsigned char>(deflt[i + 1]));
            ++i;
        } else if (c == key_tab) {
            int width = next_tab_stop(column_) - column_;
            if (used() + width >= limit_ || room() < 1)
                break;
            r = store(c, static_cast<int8_t>(width));
        } else if (c == key_esc) {
            if (used() >= limit_ || room() < 1)
                break;
            r = store(c, mark_esc);
        } else if (c >= 0x20) {
            if (used() >= limit_ || room() < 1)
                break;
            r = store(c, mark_plain);
        }
        // Other control bytes cannot be typed into a line; they are left out.
        if (r != 0)
            return false;
    }
    return true;
}

void LineEditor::double_byte(unsigned char lead)
{
    int k = term_getkey();
    if (k == key_ctrl_c) { // a ^C is never lost in a broken pair
        cancelled_ = true;
        return;
    }
    auto trail = static_cast<unsigned char>(k);
    if (k < 0 || k > 0xFF || !sjis_trail(trail))
        return;
    if (!sjis_input_defined(lead, trail, sys_def.checkcode != 0)) {
        lead = static_cast<unsigned char>(sjis_undefined_mark >> 8);
        trail = static_cast<unsigned char>(sjis_undefined_mark & 0xFF);
    }
    if (used() >= limit_ - 1 || room() < 2) {
        term_putc(0x07);
        return;
    }
    store_pair(lead, trail);
}

void LineEditor::erase_last()
{
    if (len_ == 0)
        return;
    --len_;
    int8_t mark = marks_[len_];
    column_ -= 1;
    term_putc(key_bs);
    if (mark == mark_trail && len_ > 0) {
        --len_;
        column_ -= 1;
        if (!kanjibs())
            term_putc(key_bs);
    } else {
        for (int i = 1; i < columns(mark); ++i) // the rest of a TAB or ESC
            term_putc(key_bs);
        column_ -= columns(mark) - 1;
    }
}

void LineEditor::erase_all()
{
    for (std::size_t i = 0; i < len_; ++i) {
        int8_t mark = marks_[i];
        int n = (mark == mark_trail && kanjibs()) ? 0 : columns(mark);
        for (int j = 0; j < n; ++j)
            term_putc(key_bs);
    }
    len_ = 0;
    column_ = start_;
}

void LineEditor::redraw()
{
    term_puts("^R\n");
    start_ = 0;
    column_ = 0;
    for (std::size_t i = 0; i < len_; ++i) {
        auto c = static_cast<unsigned char>(buf_[i]);
        if (c == key_tab) // its stop moves now that the prompt is gone
            marks_[i] = static_cast<int8_t>(next_tab_stop(column_) - column_);
        column_ += columns(marks_[i]);
        echo(c);
    }
}

int LineEditor::run()
{
    while (!cancelled_) {
        int k = term_getkey();
        if (std::exchange(after_key_.active, false) && (k == key_cr || k == key_lf) &&
            after_key_.came_with_key(cur_task->key_taken_ms))
            continue;
        auto c = static_cast<unsigned char>(k);
        if (sjis_lead(c)) {
            double_byte(c);
        } else if (c >= 0x20 && c != key_del) {
            if (used() >= limit_ || room() == 0)
                term_putc(0x07);
            else
                store(c, mark_plain);
        } else if (c == key_ctrl_c) {
            cancelled_ = true;
        } else if (c == key_ctrl_d) {
            if (len_ == 0) {
                term_puts("^D\n");
                cancelled_ = true;
            }
        } else if (c == key_bs || c == key_del) {
            erase_last();
        } else if (c == key_tab) {
            int width = next_tab_stop(column_) - column_;
            if (used() + width < limit_ && room() > 0)
                store(c, static_cast<int8_t>(width));
        } else if (c == key_lf || c == key_cr) {
            term_putc('\n');
            buf_[len_] = '\0';
            return 0;
        } else if (c == key_ctrl_r) {
            redraw();
        } else if (c == key_ctrl_u) {
            erase_all();
        } else if (c == key_esc) {
            if (used() < limit_ && room() > 0)
                store(c, mark_esc);
        }
        // Every other control byte is ignored, so ^A never enters a line.
    }
    len_ = 0;
    buf_[0] = '\0';
    return 1;
}

// Column where typing starts: the prompt's bytes after its last line end.
int prompt_column(std::string_view prompt)
{
    std::size_t lf = prompt.rfind('\n');
    std::size_t n = lf == std::string_view::npos ? prompt.size() : prompt.size() - lf - 1;
    return static_cast<int>(std::min<std::size_t>(n, 1 << 20));
}

} // namespace

int term_getline(std::string_view prompt, std::span<char> buf, std::string_view deflt)
{
    if (buf.empty())
        return 1;
    TASK& t = *cur_task;
    AfterKey after_key{std::exchange(t.key_answered, 0) != 0, t.key_followed != 0, t.key_taken_ms, key_burst_ms()};
    if (t.typeahead != nullptr) {
        take_typeahead(t, buf);
        return 0;
    }
    if (line_status_refresh != nullptr)
        line_status_refresh();
    if (term_puts(prompt) != 0) {
        buf[0] = '\0';
        return 1;
    }
    // A line that starts with a default (a digit key that began a number)
    // goes on from the key: its first line end is its own.
    after_key.active = after_key.active && deflt.empty();
    LineEditor editor(buf, prompt_column(prompt), after_key);
    if (!editor.put_default(deflt)) {
        buf[0] = '\0';
        return 1;
    }
    return editor.run();
}

int term_gets(std::string_view prompt, std::span<char> buf)
{
    return term_getline(prompt, buf, {});
}

} // namespace kavo
