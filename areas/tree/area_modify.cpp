// The sysop's modify dialog and display of an area record: a key letter
// picks a field of a working copy, the w key writes it back through the
// area's save slot.
#include "areas/tree/area_modify.h"

#include "areas/tree/area_tree.h"
#include "areas/tree/session_services.h"
#include "areas/tree/system_areas.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/files/cmdlog.h"
#include "core/files/locks.h"
#include "core/term/line_editing.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/sjis.h"
#include "core/text/text_util.h"
#include "platform/dir_list.h"

#include <array>
#include <limits>
#include <string>
#include <string_view>

namespace kavo {

namespace {

// Entries of the label table.
enum Label : int {
    L_HELP = 0,
    L_MNOTES = 1,
    L_NAME = 2,
    L_TITLE = 3,
    L_DIRECTORY = 4,
    L_FLAG = 5,
    L_START = 6,
    L_END = 7,
    L_NEXT = 8,
    L_ISH = 9,
    L_RW_GROUP = 10,
    L_RO_GROUP = 11,
    L_CN_GROUP = 12,
    L_SIGOP_GROUP = 13,
    L_AUTO_DELETE = 14,
};

constexpr int mailbox_serial = 3;    // the mailbox among the system areas
constexpr int errors_index = 7;      // the errors area among the system areas
constexpr int mailbox_keep_max = 100;

struct IshOs {
    int code;
    const char* name;
};
constexpr std::array<IshOs, 7> ish_codes{{
    {0, "MS-DOS"},
    {16, "CP/M,MSX-DOS"},
    {32, "OS-9"},
    {48, "UNIX"},
    {64, "Mac"},
    {254, "other OS"},
    {255, "all OS"},
}};

constexpr std::string_view flag_letters = "-LRWN";

const char* label(const BDATA& a, int n)
{
    return a.labels != nullptr ? (*a.labels)[static_cast<std::size_t>(n)] : nullptr;
}

bool is_mailbox(const BDATA& a)
{
    return a.kind == AREA_SYSTEM && a.serial == mailbox_serial;
}

bool is_errors_area(const BDATA& a)
{
    return a.kind == AREA_SYSTEM && a.index == errors_index;
}

// The auto-delete field belongs to the dialog only where the table has it,
// and among the system areas only to the mailbox.
bool has_auto_delete(const BDATA& a)
{
    return label(a, L_AUTO_DELETE) != nullptr && (a.kind != AREA_SYSTEM || is_mailbox(a));
}

std::string group_text(int group)
{
    if (group == 0)
        return " ---";
    if (session_services.group_name != nullptr)
        if (const char* name = session_services.group_name(group); name != nullptr)
            return name;
    return std::to_string(group);
}

// A non-negative number that fits max, or -1.
long number_of(const char* text, long max)
{
    const long v = str_to_num(text);
    return v >= 0 && v <= max ? v : -1;
}

// "%s%d " with the auto-delete value and its unit.
void print_auto_delete(const BDATA& a, const char* lab)
{
    term_printf("%s%d ", lab, int{a.auto_delete});
    if (a.auto_delete != 0) {
        if (a.kind == AREA_SYSTEM)
            term_printf("(%d mail)", int{a.auto_delete});
        else if (a.mnotes != 0)
            term_printf("(%d days)", int{a.auto_delete});
        else
            term_printf("(%d00 messages)", int{a.auto_delete});
    }
    term_puts("\n");
}

// The fields an area's own writes move (articles stored, expired or
// deleted), as opposed to the settings the dialog is for.
bool same_range(const BDATA& a, const BDATA& b)
{
    return a.first_stored == b.first_stored && a.start == b.start && a.end == b.end && a.next == b.next &&
           a.last_write == b.last_write;
}

void take_range(BDATA& to, const BDATA& from)
{
    to.first_stored = from.first_stored;
    to.start = from.start;
    to.end = from.end;
    to.next = from.next;
    to.last_write = from.last_write;
}

bool same_settings(const BDATA& a, const BDATA& b)
{
    BDATA x = a;
    take_range(x, b);
    return bdata_same_stored(x, b);
}

// How a turn of the dialog ended.
enum class Turn { go_on, cancelled };

// The dialog edits a working copy and holds no lock while the sysop types:
// the data lock is taken only around the write, which checks then that the
// record is still the one the dialog began from.
class ModifyDialog {
public:
    // base: the record as it was when the dialog began; start: the first
    // state of the working copy (base itself, or a new area's blank).
    ModifyDialog(BDATA& record, const BDATA& base, const BDATA& start)
        : record_(record), base_(base), start_(start), copy_(start)
    {
    }

    int run();

private:
    char pick_key(bool& forced);
    Turn act(char key, bool forced);
    bool store();

    Turn key_auto_delete();
    void key_group(int entry, int16_t& field);
    Turn key_directory();
    Turn key_number(int entry, int32_t& field);
    void key_mnotes();
    Turn key_name();
    Turn key_title();
    Turn key_quit();

    std::string prompt() const { return str_format("[modify(%s)]", field_view(copy_.name)); }
    const char* lab(int n) const { return label(copy_, n); }

    BDATA& record_;
    const BDATA base_;
    const BDATA start_;
    BDATA copy_;
    bool quit_ = false;
};

int ModifyDialog::run()
{
    for (;;) {
        bool forced = false;
        const char key = pick_key(forced);
        if (key == '\0')
            return 1;
        if (key == 'w')
            return store() ? 0 : 1;
        if (act(key, forced) == Turn::cancelled || quit_)
            return 1;
    }
}

// Writes the copy through the save slot, under the data lock. Another
// line's change of the settings (another sysop's write, a group deleted,
// the slot of a new area taken), or a move of the article range where the
// dialog changed the range too, refuses the write: the sysop starts again
// from the record as it is now. A range that only the area's own writes
// moved meanwhile is kept as it is now.
bool ModifyDialog::store()
{
    MemLock hold = lock_mem();
    const bool range_edited = !same_range(copy_, base_);
    if (!same_settings(record_, base_) || (range_edited && !same_range(record_, base_))) {
        put_msg(msg_changedmeanwhile);
        return false;
    }
    BDATA out = copy_;
    if (!range_edited)
        take_range(out, record_);
    // The record takes the copy first, so the save slot writes it whatever
    // table it saves from; a failed save is reported by the slot.
    record_ = out;
    if (record_.save != nullptr)
        record_.save(&record_);
    return true;
}

// The next key: an empty name, title or directory and a level 9 without
// access are asked for before anything else. '\0' when the prompt was
// cancelled.
char ModifyDialog::pick_key(bool& forced)
{
    forced = true;
    if (field_view(copy_.name).empty() && lab(L_NAME) != nullptr)
        return 'n';
    if (field_view(copy_.title).empty() && lab(L_TITLE) != nullptr)
        return 't';
    if (field_view(copy_.directory).empty() && lab(L_DIRECTORY) != nullptr && !is_errors_area(copy_))
        return 'd';
    if (copy_.flag[9] == FLAG_HIDDEN)
        return 'f';
    forced = false;
    std::array<char, 512> buf{};
    if (term_gets(prompt(), buf) != 0)
        return '\0';
    const char c = buf[0];
    if (c >= 'A' && c <= 'Z')
        return static_cast<char>(c - 'A' + 'a');
    // An empty answer acts as an unknown key.
    return c == '\0' ? ' ' : c;
}

Turn ModifyDialog::act(char key, bool forced)
{
    switch (key) {
    case '?':
        if (lab(L_HELP) != nullptr)
            term_puts(lab(L_HELP));
        return Turn::go_on;
    case 'a':
        return has_auto_delete(copy_) ? key_auto_delete() : Turn::go_on;
    case 'c':
        if (lab(L_CN_GROUP) != nullptr)
            key_group(L_CN_GROUP, copy_.createnote_group);
        return Turn::go_on;
    case 'g':
        if (lab(L_RW_GROUP) != nullptr)
            key_group(L_RW_GROUP, copy_.rw_group);
        return Turn::go_on;
    case 'o':
        if (lab(L_SIGOP_GROUP) != nullptr)
            key_group(L_SIGOP_GROUP, copy_.sigop_group);
        return Turn::go_on;
    case 'r':
        if (lab(L_RO_GROUP) != nullptr)
            key_group(L_RO_GROUP, copy_.readonly_group);
        return Turn::go_on;
    case 'd':
        if (lab(L_DIRECTORY) == nullptr)
            return Turn::go_on;
        if (is_errors_area(copy_)) {
            put_msg(msg_denied);
            return Turn::go_on;
        }
        return key_directory();
    case 'e':
        return lab(L_END) != nullptr ? key_number(L_END, copy_.end) : Turn::go_on;
    case 's':
        return lab(L_START) != nullptr ? key_number(L_START, copy_.start) : Turn::go_on;
    case 'x':
        return lab(L_NEXT) != nullptr ? key_number(L_NEXT, copy_.next) : Turn::go_on;
    case 'f':
        // A level 9 without access sends the sysop here before every turn;
        // giving the flags up then leaves the dialog instead of asking again.
        if (area_edit_levels(copy_.flag, copy_.mnotes) != 0 && forced)
            return Turn::cancelled;
        return Turn::go_on;
    case 'i':
        if (lab(L_ISH) != nullptr)
            copy_.ish_os = static_cast<uint8_t>(area_edit_ish_os(lab(L_ISH), copy_.ish_os));
        return Turn::go_on;
    case 'l':
        area_show(&copy_);
        return Turn::go_on;
    case 'm':
        if (lab(L_MNOTES) != nullptr)
            key_mnotes();
        return Turn::go_on;
    case 'n':
        return lab(L_NAME) != nullptr ? key_name() : Turn::go_on;
    case 'q':
        return key_quit();
    case 't':
        return lab(L_TITLE) != nullptr ? key_title() : Turn::go_on;
    default:
        put_msg(msg_typewrite);
        return Turn::go_on;
    }
}

Turn ModifyDialog::key_auto_delete()
{
    if (is_mailbox(copy_) && copy_.auto_delete > mailbox_keep_max)
        copy_.auto_delete = mailbox_keep_max;
    print_auto_delete(copy_, lab(L_AUTO_DELETE));
    std::array<char, 512> buf{};
    if (term_gets(lab(L_AUTO_DELETE), buf) != 0)
        return Turn::cancelled;
    const long v = number_of(buf.data(), std::numeric_limits<int16_t>::max());
    if (v >= 0)
        copy_.auto_delete = static_cast<int16_t>(v);
    return Turn::go_on;
}

void ModifyDialog::key_group(int entry, int16_t& field)
{
    term_printf("%s%s\n", lab(entry), group_text(field));
    std::array<char, 10> buf{};
    if (term_gets(lab(entry), buf) != 0 || buf[0] == '\0')
        return;
    const int g = session_services.group_find != nullptr ? session_services.group_find(field_view(buf)) : 0;
    if (g > 0 && g <= std::numeric_limits<int16_t>::max()) {
        field = static_cast<int16_t>(g);
        return;
    }
    put_msg(msg_group_nosuch);
    if (ask_yes(message_text(msg_askdelete)) == 1)
        field = 0;
}

Turn ModifyDialog::key_directory()
{
    for (;;) {
        std::array<char, 66> buf{};
        if (term_getline(lab(L_DIRECTORY), buf, field_view(copy_.directory)) != 0)
            return Turn::cancelled;
        str_cut_width(buf, 65);
        const std::string dir(field_view(buf));
        if (!dir.empty() && is_directory(dir)) {
            term_puts("Succeeded changing directory.\n");
            field_set(copy_.directory, dir);
            return Turn::go_on;
        }
        if (ask_yes("Make directory") != 1)
            continue;
        if (!dir.empty() && make_dir(dir, 0700)) {
            term_puts("Succeeded making directory.\n");
            field_set(copy_.directory, dir);
            return Turn::go_on;
        }
        term_puts("Can't make directory.\n");
    }
}

Turn ModifyDialog::key_number(int entry, int32_t& field)
{
    term_printf("%s%d\n", lab(entry), static_cast<long>(field));
    std::array<char, 512> buf{};
    if (term_gets(lab(entry), buf) != 0)
        return Turn::cancelled;
    const long v = number_of(buf.data(), std::numeric_limits<int32_t>::max());
    if (v >= 0)
        field = static_cast<int32_t>(v);
    return Turn::go_on;
}

void ModifyDialog::key_mnotes()
{
    term_printf("%s%s\n", lab(L_MNOTES), copy_.mnotes != 0 ? "YES" : "NO");
    std::array<char, 10> buf{};
    if (term_gets(lab(L_MNOTES), buf) != 0 || buf[0] == '\0')
        return;
    const char c = buf[0];
    if (c == 'y' || c == 'Y')
        copy_.mnotes = 1;
    else if (c == 'n' || c == 'N')
        copy_.mnotes = 0;
    else
        put_msg(msg_illegal);
}

Turn ModifyDialog::key_name()
{
    std::array<char, 22> buf{};
    if (term_getline(lab(L_NAME), buf, field_view(copy_.name)) != 0)
        return Turn::cancelled;
    str_fold(buf);
    const std::string_view name = field_view(buf);
    if (name.empty() || name == field_view(copy_.name))
        return Turn::go_on;
    // A name is one component of a path; a Shift-JIS trail byte is never
    // 0x2F, so the byte test is exact.
    if (name.find('/') != std::string_view::npos) {
        put_msg(msg_name_illegal);
        return Turn::go_on;
    }
    field_set(copy_.name, name);
    return Turn::go_on;
}

Turn ModifyDialog::key_title()
{
    std::array<char, 32> buf{};
    if (term_getline(lab(L_TITLE), buf, field_view(copy_.title)) != 0)
        return Turn::cancelled;
    const std::string_view title = field_view(buf);
    if (!title.empty() && title != field_view(copy_.title))
        field_set(copy_.title, title);
    else
        put_msg(msg_notchange);
    return Turn::go_on;
}

Turn ModifyDialog::key_quit()
{
    if (bdata_same_stored(copy_, start_) || ask_yes(message_text(msg_quitsure)) == 1) {
        put_msg(msg_notchange);
        quit_ = true;
        return Turn::go_on;
    }
    put_msg(msg_endisw);
    return Turn::go_on;
}

} // namespace

const char* ish_os_name(int code)
{
    for (const IshOs& o : ish_codes)
        if (o.code == code)
            return o.name;
    return "";
}

int area_edit_ish_os(const char* lab, int current)
{
    if (lab == nullptr) {
        term_printf("%s\n", ish_os_name(current));
        return 0;
    }
    for (std::size_t i = 0; i < ish_codes.size(); ++i)
        term_printf(i + 1 < ish_codes.size() ? "%d:%s " : "%d:%s\n", ish_codes[i].code, ish_codes[i].name);
    term_printf("%s%d %s\n", lab, current, ish_os_name(current));
    const std::size_t width = std::string_view(lab).size();
    const std::string ask = std::string(width >= 2 ? width - 2 : 0, ' ') + ": ";
    std::array<char, 512> buf{};
    if (term_gets(ask, buf) == 0) {
        const long v = str_to_num(buf.data());
        for (const IshOs& o : ish_codes)
            if (v >= 0 && o.code == v)
                return o.code;
    }
    put_msg(msg_notchange);
    return current;
}

int area_edit_levels(std::array<int16_t, 10>& flags, int mnotes)
{
    term_printf("0:Hidden  1:List only  2:Read  3:Write%s\n", mnotes != 0 ? "  4:Make Note" : "");
    const int top = mnotes != 0 ? FLAG_NOTE : FLAG_WRITE;
    std::array<int16_t, 10> answers{};
    for (int level = 0; level < 9; ++level) {
        const std::string ask = level == 0 ? std::string("Guest : ") : str_format("Level%d: ", level);
        for (;;) {
            std::array<char, 512> buf{};
            if (term_gets(ask, buf) != 0)
                return 1;
            const long v = str_to_num(buf.data());
            if (v >= 0 && v <= top) {
                answers[static_cast<std::size_t>(level)] = static_cast<int16_t>(v);
                break;
            }
        }
    }
    answers[9] = static_cast<int16_t>(top);
    flags = answers;
    return 0;
}

int area_show(BDATA* area)
{
    if (area == nullptr)
        return 0;
    const BDATA& a = *area;
    auto lab = [&a](int n) { return label(a, n); };
    term_printf("serial          : %d\n", int{a.serial});
    if (lab(L_MNOTES) != nullptr)
        term_printf("%s%s\n", lab(L_MNOTES), a.mnotes != 0 ? "YES" : "NO");
    if (lab(L_NAME) != nullptr)
        term_printf("%s%s\n", lab(L_NAME), field_view(a.name));
    if (lab(L_TITLE) != nullptr)
        term_printf("%s%s\n", lab(L_TITLE), field_view(a.title));
    if (lab(L_DIRECTORY) != nullptr)
        term_printf("%s%s\n", lab(L_DIRECTORY), field_view(a.directory));
    if (lab(L_FLAG) != nullptr) {
        term_printf("%s0 1 2 3 4 5 6 7 8 9\n", lab(L_FLAG));
        std::string letters(18, ' ');
        for (std::size_t i = 0; i < a.flag.size(); ++i) {
            const int f = a.flag[i];
            letters.push_back(f >= 0 && f < static_cast<int>(flag_letters.size())
                                  ? flag_letters[static_cast<std::size_t>(f)]
                                  : '?');
            letters.push_back(i + 1 < a.flag.size() ? ' ' : '\n');
        }
        term_puts(letters);
    }
    if (lab(L_START) != nullptr)
        term_printf("%s%d\n", lab(L_START), static_cast<long>(a.start));
    if (lab(L_END) != nullptr)
        term_printf("%s%d\n", lab(L_END), static_cast<long>(a.end));
    if (lab(L_NEXT) != nullptr)
        term_printf("%s%d\n", lab(L_NEXT), static_cast<long>(a.next));
    if (lab(L_ISH) != nullptr) {
        term_puts(lab(L_ISH));
        area_edit_ish_os(nullptr, a.ish_os);
    }
    if (lab(L_RW_GROUP) != nullptr)
        term_printf("%s%s\n", lab(L_RW_GROUP), group_text(a.rw_group));
    if (lab(L_RO_GROUP) != nullptr)
        term_printf("%s%s\n", lab(L_RO_GROUP), group_text(a.readonly_group));
    if (lab(L_CN_GROUP) != nullptr)
        term_printf("%s%s\n", lab(L_CN_GROUP), group_text(a.createnote_group));
    if (lab(L_SIGOP_GROUP) != nullptr)
        term_printf("%s%s\n", lab(L_SIGOP_GROUP), group_text(a.sigop_group));
    if (has_auto_delete(a))
        print_auto_delete(a, lab(L_AUTO_DELETE));
    return 0;
}

namespace {

int run_dialog(BDATA& record, const BDATA& base, const BDATA& start)
{
    if (start.labels == nullptr) {
        msg_typeoff();
        return 1;
    }
    ModifyDialog dialog(record, base, start);
    if (start.kind >= AREA_BOARD && start.kind <= AREA_GAME)
        cmdlog_event(CMD_MODIFY_BOARD + (start.kind - AREA_BOARD), field_view(start.name));
    return dialog.run();
}

// The record as it is now, read under the data lock.
BDATA snapshot(const BDATA& record)
{
    MemLock hold = lock_mem();
    return record;
}

} // namespace

int area_modify(BDATA* area)
{
    if (area == nullptr)
        return 1;
    const BDATA base = snapshot(*area);
    return run_dialog(*area, base, base);
}

int area_modify_new(BDATA* slot, const BDATA& fresh)
{
    if (slot == nullptr)
        return 1;
    const BDATA base = snapshot(*slot);
    if (base.empty == 0) { // taken since the caller found it free
        put_msg(msg_changedmeanwhile);
        return 1;
    }
    return run_dialog(*slot, base, fresh);
}

void area_modify_install()
{
    area_hooks.area_show = area_show;
    area_hooks.area_modify = area_modify;
    area_hooks.area_modify_new = area_modify_new;
}

} // namespace kavo
