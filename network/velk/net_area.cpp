// The network area's slots: welcome and policy, the host list, a host's
// record, and the sysop's add, edit and delete of neighbours.
#include "network/velk/net_area.h"

#include "areas/tree/system_areas.h"
#include "areas/users/user_file.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/base/time_format.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "network/velk/host_editor.h"
#include "network/velk/velk_log.h"
#include "network/velk/velk_route.h"

#include <algorithm>
#include <cstring>

namespace kavo {

namespace {

bool sysop() { return is_sysop() != 0; }

// The order of the tests decides the mark when several flags are set. With flags 0xA3 (call, busy,
// level 3) a sysop sees '@' and another caller '!'; with 0x83 and a login level of 5 the other
// caller gets '*', since 3 <= 5. Sleeping neighbours are marked for the sysop only.
char list_mark(int index, bool is_sysop)
{
    if (index == 0)
        return '>';
    const int serial = velk_host_of_vlink(index);
    if (serial == 0)
        return ' ';
    const uint8_t f = velk_host_flags(serial);
    if (is_sysop && (f & HOSTF_CALL) != 0)
        return '@';
    if ((f & HOSTF_BUSY) != 0)
        return '!';
    if ((f & HOSTF_ASLEEP) != 0)
        return is_sysop ? '-' : ' ';
    // The mask is needed because other flag bits can still be set here: 0x82 for a caller who is
    // no sysop would otherwise compare as 130 instead of level 2.
    if ((f & HOSTF_LEVEL) <= cur_task->login_level)
        return '*';
    return ' ';
}

// The record of a host named by a caller's text; -1 after velk_nosuch.
int resolve(const char* arg, VLINK& v)
{
    // A null text takes the same path as an unknown name. On success v holds the record and
    // v.index its slot.
    const int idx = arg != nullptr ? vlink_find(arg) : -1;
    if (idx < 0 || vlink_read(idx, v) != 0) {
        put_msg(msg_velk_nosuch);
        return -1;
    }
    return idx;
}

// ---- Add and delete --------------------------------------------------------

// The HOST slot of a new neighbour: the first deleted record, else the end;
// 0 when 60 are in use.
int free_host_serial()
{
    // Reusing deleted records keeps the file within 60. Of three records with the second deleted
    // the result is 2, with none deleted it is 4, which host_write accepts as an append.
    const int count = velk_host_count();
    for (int s = 1; s <= count; ++s)
        if (velk_host_vlink(s) < 0)
            return s;
    return count < host_max ? count + 1 : 0;
}

// Builds the record in memory only, open at every hour and day; the fields not set here are zero.
HOST new_host(int serial, int vlink)
{
    HOST h{};
    std::fill(std::begin(h.connect_hours), std::end(h.connect_hours), uint8_t{1});
    std::fill(std::begin(h.connect_days), std::end(h.connect_days), uint8_t{1});
    h.vlink_index = static_cast<int16_t>(vlink);
    h.serial = static_cast<int16_t>(serial);
    h.download_level = 9;
    h.upload_protocol = 2;
    h.level = 1;
    h.version = host_version;
    return h;
}

int request_call(int serial)
{
    HOST h;
    put_msg(msg_forcecall);
    if (host_read(serial, h) != 0)
        return 0;
    h.call_request = 1;
    host_write(h);
    return 0;
}

} // namespace

// ---- Slots -----------------------------------------------------------------

void velk_init(BDATA* area)
{
    // The tables must be filled before a slot can run, as the lookups and the list read them.
    velk_load();
    area->welcome = velk_welcome;
    area->policy = velk_policy;
    area->read = velk_read;
    area->write = velk_write;
    area->list = velk_list_hosts;
    area->search = area_typeoff_search;
    area->del = velk_delete;
    area->add = velk_add;
}

int velk_welcome(BDATA* area)
{
    const int r = sys_welcome(area);
    // The count includes record 0, this host itself.
    if (r != 1) // unless the caller stopped it
        term_printf(message_text(msg_velk_info), velk_vlink_known());
    return r;
}

void velk_policy(BDATA* area)
{
    if (sys_policy(area) != 1)
        put_help(msg_velk_help, sysop());
}

int velk_read(BDATA*, const char* arg)
{
    if (arg == nullptr) {
        msg_typeoff();
        return 0;
    }
    VLINK v;
    if (resolve(arg, v) < 0)
        return 1;
    term_newpage(1);
    // A sysop gets part 0 ahead of part 1; a nonzero result from it skips the rest.
    if (sysop() && vlink_show(v, 0) != 0)
        return 0;
    vlink_show(v, 1);
    return 0;
}

int velk_write(BDATA*, const char* arg, int)
{
    if (!sysop()) {
        put_msg(msg_denied);
        return 1;
    }
    if (arg == nullptr) {
        msg_typeoff();
        return 1;
    }
    VLINK v;
    const int idx = resolve(arg, v);
    if (idx < 0)
        return 1;
    const int serial = velk_host_of_vlink(idx);
    HOST h;
    // Only a live neighbour has a HOST record to edit, so this host and hosts known merely through
    // the network are refused.
    if (idx == 0 || serial == 0 || host_read(serial, h) != 0) {
        put_msg(msg_velk_notdirect);
        return 1;
    }
    if (velk_edit_host(v, h) == 0)
        velk_sort();
    return 0;
}

void velk_list_hosts(BDATA*, const char*)
{
    const bool is_sysop = sysop();
    term_newpage(1);
    if (term_printf(message_text(msg_velk_list), is_sysop ? message_text(msg_velk_list_) : std::string_view()) != 0)
        return;
    // velk_order returns its own vector, so the loop runs over a snapshot; a slot freed meanwhile
    // is skipped by the ID and name test.
    for (const int idx : velk_order()) {
        VLINK v;
        if (vlink_read(idx, v) != 0 || v.host_id == 0 || v.name[0] == '\0')
            continue;
        const char mark = list_mark(idx, is_sysop);
        // The literal 0 before the ID prints 1234 as 01234, the form vlink_find takes as an ID.
        const int stop = is_sysop ? term_printf("%c%-17s0%-10ld%s\n", mark, field_view(v.name), int{v.host_id},
                                                field_view(v.comment))
                                  : term_printf("%c%-17s%s\n", mark, field_view(v.name), field_view(v.comment));
        if (stop != 0)
            return;
    }
}

// A neighbour is only disconnected and its VLINK record stays; a host that is no neighbour has its
// VLINK slot freed.
int velk_delete(BDATA*, const char* arg)
{
    if (!sysop() || arg == nullptr) {
        msg_typeoff();
        return 0;
    }
    VLINK v;
    const int idx = vlink_find(arg);
    // Index 0 is refused too, so this host's own record cannot be deleted.
    if (idx <= 0 || vlink_read(idx, v) != 0) {
        put_msg(msg_velk_nosuch);
        return 1;
    }
    term_printf("%s  ID 0%ld\n", field_view(v.name), int{v.host_id});
    const int serial = velk_host_of_vlink(idx);
    HOST h;
    if (serial != 0 && host_read(serial, h) == 0) {
        if (ask_yes(message_text(velk_spool_waiting(h) ? msg_velk_forcedisc : msg_velk_disconnect)) != 1)
            return 0;
        h.deleted = 1;
        // The spool is moved only once the deletion is on disk. Record 0 is rebuilt after that,
        // because its links are taken from the live neighbours.
        if (host_write(h) == 0) {
            velk_spool_set_aside(h);
            velk_logf(" host disconnected (%s)", field_view(v.name));
            velk_write_own();
        }
        return 0;
    }
    if (ask_yes(message_text(msg_askdelete)) != 1)
        return 0;
    // An empty name and ID 0 make the slot free for a later add; v.index still points to it from
    // the read.
    std::memset(v.name, 0, sizeof v.name);
    v.host_id = 0;
    vlink_write(v);
    velk_sort();
    return 0;
}

// A text must name a known host, which becomes a neighbour or, if it already is one, gets a call
// request. Without a text a new host is entered in a free slot.
int velk_add(BDATA*, const char* arg)
{
    if (!sysop())
        return 1;
    if (velk_def.velk_id == 0) {
        put_msg(msg_setvelkid);
        return 0;
    }
    VLINK v{};
    if (arg != nullptr) {
        const int idx = vlink_find(arg);
        if (idx <= 0 || vlink_read(idx, v) != 0) {
            put_msg(msg_velk_cantadd);
            return 0;
        }
        if (const int serial = velk_host_of_vlink(idx); serial != 0)
            return request_call(serial);
    } else {
        const int slot = velk_free_vlink_slot();
        if (slot < 0) {
            put_msg(msg_velk_cantadd);
            return 0;
        }
        // The slot may equal vlink_count, in which case writing the record appends it.
        v.index = static_cast<int16_t>(slot);
    }
    const int serial = free_host_serial();
    if (serial == 0) {
        put_msg(msg_velk_cantadd);
        return 0;
    }
    HOST h = new_host(serial, v.index);
    velk_spool_set_aside(h); // a reused slot's old mail never goes to the new host
    if (velk_edit_host(v, h) != 0)
        return 0;
    // Runs after the editor has returned 0, so that record 0 can list the new neighbour among its
    // links.
    velk_write_own();
    velk_sort();
    return 0;
}

} // namespace kavo
