// The chat input editor: typed bytes into TASK.chat_input with the display
// width of each byte kept, so a double-byte character or a TAB is removed
// whole.
#include "chat/chat.h"

#include "core/base/task.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"

#include <string>

namespace kavo {

namespace {

constexpr int input_max = 490;
constexpr int width_lead = 0x80; // the byte is a lead byte (its pair follows)
constexpr int width_trail = 0x40;

bool is_lead(unsigned char c)
{
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// A lead byte was refused for want of room: its trail byte goes too. Each
// terminal line runs its chat on its own thread.
thread_local bool skip_trail = false;

TASK& me()
{
    return *cur_task;
}

void echo(int c)
{
    if (me().chat_echo)
        term_putc(c);
}

void append(unsigned char c, int columns, int flags)
{
    TASK& t = me();
    t.chat_input[static_cast<std::size_t>(t.chat_len)] = static_cast<char>(c);
    t.chat_width[static_cast<std::size_t>(t.chat_len)] = static_cast<uint8_t>(columns | flags);
    ++t.chat_len;
    t.chat_input[static_cast<std::size_t>(t.chat_len)] = '\0';
    t.chat_col += columns;
}

void add_byte(unsigned char c)
{
    TASK& t = me();
    if (skip_trail) {
        skip_trail = false;
        return;
    }
    if (t.chat_len >= input_max) {
        skip_trail = is_lead(c);
        return;
    }
    const bool after_lead =
        t.chat_len > 0 && (t.chat_width[static_cast<std::size_t>(t.chat_len - 1)] & width_lead) != 0;
    if (after_lead)
        append(c, 1, width_trail);
    else if (is_lead(c) && t.chat_len + 1 < input_max)
        append(c, 1, width_lead);
    else if (is_lead(c)) {
        skip_trail = true; // no room for its trail byte
        return;
    }
    else
        append(c, 1, 0);
    echo(c);
}

void add_tab()
{
    TASK& t = me();
    if (t.chat_len >= input_max)
        return;
    const int fill = 8 - t.chat_col % 8;
    append('\t', fill, 0);
    if (!t.chat_echo)
        return;
    if (t.user.tab)
        term_putc('\t');
    else
        for (int i = 0; i < fill; ++i)
            term_putc(' ');
}

void reprint()
{
    TASK& t = me();
    if (t.column != 0)
        term_puts("^R\n");
    term_puts(field_view(t.chat_input));
}

void rub_out(int c)
{
    TASK& t = me();
    if (t.chat_len == 0)
        return;
    if (t.chat_echo && t.column == 0)
        term_puts("^R\n" + std::string(field_view(t.chat_input)) + "\n");
    int bytes = 1;
    if ((t.chat_width[static_cast<std::size_t>(t.chat_len - 1)] & width_trail) != 0 && t.chat_len >= 2)
        bytes = 2;
    int columns = 0;
    for (int i = 0; i < bytes; ++i)
        columns += t.chat_width[static_cast<std::size_t>(t.chat_len - 1 - i)] & 0x3F;
    t.chat_len -= bytes;
    t.chat_col -= columns;
    t.chat_input[static_cast<std::size_t>(t.chat_len)] = '\0';
    for (int i = 0; i < columns; ++i)
        echo(c);
}

void erase_all()
{
    TASK& t = me();
    const int columns = t.chat_col;
    voice_clear_input();
    for (int i = 0; i < columns; ++i)
        echo(8);
}

} // namespace

void voice_clear_input()
{
    TASK& t = me();
    t.chat_len = 0;
    t.chat_col = 0;
    t.chat_pending = 0;
    t.chat_input[0] = '\0';
    skip_trail = false;
}

void voice_input_char(int c)
{
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F)
        add_byte(b);
    else if (b == '\t')
        add_tab();
    else if (b == 8 || b == 0x7F)
        rub_out(b);
    else if (b == 18)
        reprint();
    else if (b == 21)
        erase_all();
}

} // namespace kavo
