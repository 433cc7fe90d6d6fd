// The board reader: what a board gives the shared reader (the start at
// the caller's first new article, its own one-key commands) and the
// new-article mark.
#include "messages/board/board_reader.h"

#include "areas/tree/access.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/term/line_driver.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "messages/board/board_area.h"
#include "messages/board/board_article.h"
#include "messages/board/board_writer.h"

#include <algorithm>
#include <string>

namespace kavo {

namespace {

// USER.more cleared for one display and put back, also on a drop.
class MoreOff {
public:
    explicit MoreOff(USER& u) : u_(u), saved_(u.more) { u_.more = 0; }
    ~MoreOff() { u_.more = saved_; }
    MoreOff(const MoreOff&) = delete;
    MoreOff& operator=(const MoreOff&) = delete;

private:
    USER& u_;
    uint8_t saved_;
};

int32_t first_new(BDATA* b)
{
    return bd_first_new(b, bd_mark(b));
}

void none_new(BDATA* b)
{
    term_printf(message_text(msg_nonew), b->name);
}

int show(ReaderPlace& at, const INDEX& r, bool)
{
    cur_task->page_count = 1;
    return bd_show(at.area, r, nullptr);
}

// Reads the current article's record without showing it.
void load_current(ReaderPlace& at)
{
    INDEX r;
    if (idx_read(at.area, at.cur, r) == 0)
        at.rec = r;
}

// x: the current article whole, without paging.
void show_whole(ReaderPlace& at)
{
    INDEX r;
    if (idx_read(at.area, at.cur, r) == 0 && (r.deleted == 0 || area_is_sigop(at.area))) {
        MoreOff off(cur_task->user);
        at.rec = r;
        show(at, r, false);
    }
}

void delete_current(ReaderPlace& at)
{
    BDATA* b = at.area;
    if (!area_is_sigop(b) && at.cur != area_last(b)) {
        put_msg(msg_cantdel);
        return;
    }
    bd_delete(b, at.cur, at.rec);
    if (at.cur > area_last(b))
        at.cur = area_last(b);
    if (at.cur == at.shown)
        load_current(at);
}

void edit_newest(ReaderPlace& at)
{
    BDATA* b = at.area;
    if (at.cur != b->next - 1 || at.rec.number != at.cur || at.rec.origin_host != 0)
        return;
    if (!bd_is_own(at.rec)) {
        if (!area_is_sigop(b) || ask_yes("Edit") != 1)
            return;
    }
    put_msg(msg_bd_edit);
    bd_edit(b, at.cur, at.rec);
    at.cur = area_last(b);
    at.shown = 0;
}

void write_article(ReaderPlace& at)
{
    BDATA* b = at.area;
    put_msg(msg_bd_write);
    const std::string answered(field_view(at.rec.title));
    if (bd_write(b, answered.c_str(), 0) != 0)
        return;
    switch (sys_def.moveafterwrite) {
    case 1:
        at.cur = area_last(b);
        at.shown = 0;
        break;
    case 2:
        at.cur = area_last(b);
        at.shown = at.cur;
        load_current(at);
        // The caller's own article counts as read, even when the clock
        // turned a second since the reading began.
        at.started = std::max(at.started, at.rec.time);
        break;
    default:
        break;
    }
}

ReaderStep key(ReaderPlace& at, char k, const char*)
{
    switch (k) {
    case '!': case 'k': case 'q':
        bd_set_mark(at.area, at.started);
        return ReaderStep::done;
    case 'x':
        show_whole(at);
        break;
    case 'd':
        delete_current(at);
        break;
    case 'u':
        if (!area_is_sigop(at.area))
            return ReaderStep::unknown;
        bd_undelete(at.area, at.cur, at.rec);
        break;
    case 'e':
        edit_newest(at);
        break;
    case 'w':
        write_article(at);
        break;
    default:
        return ReaderStep::unknown;
    }
    return ReaderStep::go_on;
}

// The walk went past the newest article: the mark moves unless the caller
// stopped the output.
int finish(ReaderPlace& at)
{
    if (line_drain() != 0)
        return 1;
    bd_set_mark(at.area, at.started);
    return 0;
}

constexpr ReaderKind board_kind{
    .help = msg_bd_comhelp,
    .prompt = msg_bdprompt,
    .line_room = 511,
    .range_ends = true,
    .unreadable_ends = true,
    .welcome = nullptr,
    .first_new = first_new,
    .current = area_last,
    .none_new = none_new,
    .show = show,
    .key = key,
    .finish = finish,
    .list_range = bd_list_range,
    .save = bd_show,
};

} // namespace

int bd_read(BDATA* b, const char* arg)
{
    return reader_run(b, arg, board_kind);
}

} // namespace kavo
