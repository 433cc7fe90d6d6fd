// The chat rooms: slots, doors, reservations, knocks, leaving and the room
// views. State changes run under sys_mutex; texts go out after it is
// released (each ring write takes the data lock on its own).
#include "chat/chat_rooms.h"

#include "areas/tree/area_tree.h"
#include "areas/tree/system_areas.h"
#include "areas/users/user_file.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/files/locks.h"
#include "core/text/fixed_str.h"
#include "core/text/formatter.h"
#include "core/text/sjis.h"
#include "chat/chat_ring.h"

#include <algorithm>
#include <memory>

namespace kavo {

namespace {

// Holds the rooms and moves lines through them: a line gets t.room from voice_knock, is a member
// once its number stands in a slot, and loses both in voice_leave_room. Membership is read from
// the slots alone; t.room tells which room a line is in or about to enter. Public rooms last as
// long as the program and are reset when the last member goes, while private ones sit on the heap
// and are released. Functions decide under the lock whom to tell and send once it is let go.
std::array<VOICEROOM, voice_room_max> public_rooms;
// The private rooms of answered calls; the last line to leave releases one.
std::vector<std::unique_ptr<VOICEROOM>> private_rooms;

// Leaves the number alone, which must be set beforehand because the default title is built from
// it. Takes no lock itself.
void room_reset(VOICEROOM& r)
{
    r.in_use = 0;
    r.door = DOOR_OPEN;
    field_set(r.title, str_format("VOICE ROOM #%d", r.number));
    r.slot.fill(slot_free);
    for (auto& n : r.names)
        n.fill('\0');
}

// Slot values can be passed straight in: slot_free (-1) and slot_reserved (-2) lie below 0 and
// give nullptr, so a walk over the slots keeps members only.
TASK* line_at(int n)
{
    if (n < 0 || n >= ntasks)
        return nullptr;
    return tasks[static_cast<std::size_t>(n)];
}

bool same_name(std::string_view a, std::string_view b)
{
    return str_fold(a) == str_fold(b);
}

std::string fmt(int msg)
{
    return std::string(message_text(msg));
}

template <typename... A>
std::string fmt(int msg, const A&... args)
{
    return str_format(message_text(msg), args...);
}

// The text of a message with the line's ID and chat handle.
std::string about(int msg, const TASK& t)
{
    return fmt(msg, voice_id_of(t), voice_handle_of(t));
}

// Under sys_mutex: the slots with members first, then reservations, then
// free ones, each group in its order.
void pack_slots(VOICEROOM& r)
{
    // The copy keeps the source slots intact while both passes read them. Slots 7, -2, -1, 4
    // become 7, 4, -2, -1: pass 0 collects the members, pass 1 the reservations, each with its
    // name. The tail is then filled as free with empty names, which also wipes a name left behind
    // in a freed slot.
    VOICEROOM packed = r;
    int k = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < voice_slot_count; ++i) {
            const int s = r.slot[static_cast<std::size_t>(i)];
            if ((pass == 0 && s >= 0) || (pass == 1 && s == slot_reserved)) {
                packed.slot[static_cast<std::size_t>(k)] = s;
                packed.names[static_cast<std::size_t>(k)] = r.names[static_cast<std::size_t>(i)];
                ++k;
            }
        }
    for (; k < voice_slot_count; ++k) {
        packed.slot[static_cast<std::size_t>(k)] = slot_free;
        packed.names[static_cast<std::size_t>(k)].fill('\0');
    }
    r.slot = packed.slot;
    r.names = packed.names;
}

int slot_of(const VOICEROOM& r, int line)
{
    for (int i = 0; i < voice_slot_count; ++i)
        if (r.slot[static_cast<std::size_t>(i)] == line)
            return i;
    return -1;
}

int reservation_of(const VOICEROOM& r, std::string_view name)
{
    for (int i = 0; i < voice_slot_count; ++i)
        if (r.slot[static_cast<std::size_t>(i)] == slot_reserved &&
            same_name(field_view(r.names[static_cast<std::size_t>(i)]), name))
            return i;
    return -1;
}

bool is_private(const VOICEROOM* r)
{
    return r != nullptr && r->number == 0;
}

// Under sys_mutex: a line other than the members still points at the room
// (the calling line that has not yet entered the private room of its call).
bool awaited(const VOICEROOM* r)
{
    for (int i = 0; i < ntasks; ++i)
        if (tasks[static_cast<std::size_t>(i)]->room == r)
            return true;
    return false;
}

void release_private(VOICEROOM* r)
{
    std::erase_if(private_rooms, [r](const std::unique_ptr<VOICEROOM>& p) { return p.get() == r; });
}

// Rooms other than `except` at which t knocks or was accepted; their states
// become none. Under sys_mutex.
std::vector<const VOICEROOM*> stop_knocking(TASK& t, int except)
{
    // The number in except counts from 1, so 3 spares index 2 and 0 spares no room. KNOCK_REFUSED
    // is left standing, so going out of the lobby doesn't wipe a refusal.
    std::vector<const VOICEROOM*> rooms;
    for (int i = 0; i < voice_room_max; ++i) {
        int& k = t.knock[static_cast<std::size_t>(i)];
        if (i + 1 == except || (k != KNOCK_KNOCKING && k != KNOCK_ACCEPTED))
            continue;
        k = KNOCK_NONE;
        if (public_rooms[static_cast<std::size_t>(i)].in_use)
            rooms.push_back(&public_rooms[static_cast<std::size_t>(i)]);
    }
    return rooms;
}

} // namespace

void voice_rooms_reset()
{
    SysLock lock = lock_sys();
    for (int i = 0; i < voice_room_max; ++i) {
        public_rooms[static_cast<std::size_t>(i)].number = i + 1;
        room_reset(public_rooms[static_cast<std::size_t>(i)]);
    }
    // No line may still be in a private room at this point, since its t.room would point at freed
    // memory.
    private_rooms.clear();
}

int voice_room_count()
{
    return std::clamp(sysareas[SYS_VOICE].end, 0, voice_room_max);
}

VOICEROOM* voice_public_room(int n)
{
    if (n < 1 || n > voice_room_max)
        return nullptr;
    return &public_rooms[static_cast<std::size_t>(n - 1)];
}

std::string voice_handle_of(const TASK& t)
{
    const std::string_view h = field_view(t.user.voice_handle);
    return std::string(h.empty() ? field_view(t.user.handle) : h);
}

std::string voice_id_of(const TASK& t)
{
    return std::string(field_view(t.user.id));
}

std::vector<TASK*> voice_members(const VOICEROOM* room)
{
    std::vector<TASK*> out;
    if (room == nullptr)
        return out;
    SysLock lock = lock_sys();
    for (int s : room->slot)
        if (TASK* o = line_at(s))
            out.push_back(o);
    return out;
}

void voice_broadcast(const VOICEROOM* room, std::string_view text)
{
    for (TASK* o : voice_members(room))
        voice_send(*o, text);
}

void voice_broadcast_others(const VOICEROOM* room, std::string_view text, const TASK& except)
{
    for (TASK* o : voice_members(room))
        if (o != &except)
            voice_send(*o, text);
}

// A line that already has a slot, such as one whose reservation voice_knock converted, keeps it
// and isn't entered twice. Reserved slots don't count as free, so 15 members and 5 reservations
// make the room full for anyone else. On false the room is unchanged and the caller has to clear
// t.room.
bool voice_take_slot(VOICEROOM& room, const TASK& t)
{
    SysLock lock = lock_sys();
    if (slot_of(room, t.line_no) < 0) {
        const int i = slot_of(room, slot_free);
        if (i < 0)
            return false;
        room.slot[static_cast<std::size_t>(i)] = t.line_no;
    }
    room.in_use = 1;
    return true;
}

// A result of 0 doesn't make the line a member unless a reservation was turned into its slot. The
// caller must still call voice_take_slot, as enter_room and log_message do, and clear t.room if
// that fails.
int voice_knock(TASK& t, int n)
{
    if (n < 1 || n > voice_room_count()) {
        voice_send(t, fmt(msg_illegal));
        return 1;
    }
    VOICEROOM& r = public_rooms[static_cast<std::size_t>(n - 1)];
    int& k = t.knock[static_cast<std::size_t>(n - 1)];
    std::vector<const VOICEROOM*> left;
    int refusal = 0;
    bool knocking = false;
    {
        SysLock lock = lock_sys();
        // Knocks elsewhere are dropped whatever the outcome at this door, while room n is spared
        // so that an acceptance already given there still counts below.
        left = stop_knocking(t, n);
        // A reservation for this user becomes the line's slot in the same
        // step, so nobody entering meanwhile can take it.
        bool reserved = slot_of(r, t.line_no) >= 0;
        const int res = reservation_of(r, voice_id_of(t));
        if (!reserved && res >= 0) {
            r.slot[static_cast<std::size_t>(res)] = t.line_no;
            r.names[static_cast<std::size_t>(res)].fill('\0');
            r.in_use = 1;
            reserved = true;
        }
        // An acceptance or a reservation passes even a locked door. Otherwise an earlier refusal
        // is answered first, then a lock; only a closed door leaves the line knocking, for
        // voice_door or voice_answer_knock to settle.
        if (r.door != DOOR_OPEN && k != KNOCK_ACCEPTED && !reserved) {
            if (k == KNOCK_REFUSED)
                refusal = msg_voice_alreadyrefused;
            else if (r.door == DOOR_LOCKED)
                refusal = msg_voice_locked;
            else {
                k = KNOCK_KNOCKING;
                knocking = true;
            }
        }
    }
    for (const VOICEROOM* o : left)
        voice_broadcast(o, about(msg_voice_stopknocking, t));
    if (refusal != 0) {
        voice_send(t, fmt(refusal));
        return 1;
    }
    if (knocking) {
        const std::string text = about(msg_voice_knock, t);
        voice_send(t, text);
        voice_broadcast(&r, text);
        return 1;
    }
    SysLock lock = lock_sys();
    t.in_chat = 1;
    // Clears refusals as well, so entering one room lets the line knock again at those that turned
    // it away.
    t.knock.fill(KNOCK_NONE);
    t.room = &r;
    return 0;
}

// In a room, the call gives up the slot and clears t.room but leaves in_chat alone. Only a call
// without a room ends the chat, which is why voice_start calls it twice on the way out of a room.
void voice_leave_room(TASK& t, int how)
{
    VOICEROOM* r = t.room;
    if (r == nullptr) {
        std::vector<const VOICEROOM*> left;
        {
            SysLock lock = lock_sys();
            t.in_chat = 0;
            left = stop_knocking(t, 0);
        }
        for (const VOICEROOM* o : left)
            voice_broadcast(o, about(msg_voice_stopknocking, t));
        return;
    }
    // The members left behind are noted under the lock: once it is released
    // the last of them may leave and release a private room.
    std::vector<TASK*> others;
    {
        SysLock lock = lock_sys();
        const int i = slot_of(*r, t.line_no);
        if (i >= 0) {
            // LEAVE_KEEP turns the member's own slot into a reservation under the user's ID, which
            // voice_knock finds on return. Private rooms can't be knocked at, so there the slot is
            // simply freed.
            if (how == LEAVE_KEEP && !is_private(r)) {
                r->slot[static_cast<std::size_t>(i)] = slot_reserved;
                field_set(r->names[static_cast<std::size_t>(i)], voice_id_of(t));
            } else {
                r->slot[static_cast<std::size_t>(i)] = slot_free;
            }
        }
        // Must come before awaited(), which would otherwise find this very line still pointing at
        // the room and keep a private room from being released.
        t.room = nullptr;
        for (int s : r->slot)
            if (TASK* o = line_at(s))
                others.push_back(o);
        // Only members keep a room going. When the last one leaves a public room, room_reset also
        // drops its reservations and opens the door. A private room that another line still points
        // at stays alive and can go when that line leaves it in turn.
        if (!others.empty()) {
            pack_slots(*r);
        } else if (is_private(r)) {
            if (!awaited(r))
                release_private(r);
            r = nullptr;
        } else {
            room_reset(*r);
        }
    }
    const int msg = how == LEAVE_QUIT ? msg_voice_goout : how == LEAVE_DROPPED ? msg_voice_dropped : msg_voice_left;
    for (TASK* o : others)
        voice_send(*o, about(msg, t));
}

void voice_door(TASK& t, int want)
{
    VOICEROOM* r = t.room;
    if (r == nullptr)
        return;
    static constexpr std::array<int, 3> already = {msg_voice_alreadyopen, msg_voice_alreadyclose,
                                                   msg_voice_alreadylocked};
    static constexpr std::array<int, 3> changed = {msg_voice_opendoor, msg_voice_closedoor, msg_voice_lockdoor};
    std::vector<TASK*> told;
    {
        SysLock lock = lock_sys();
        if (r->door == want) {
            lock.unlock();
            voice_send(t, about(already[static_cast<std::size_t>(want)], t));
            return;
        }
        r->door = want;
        // Opening accepts everyone who is knocking and locking refuses them, while closing leaves
        // the knocks pending for a member to answer. Private rooms are kept out because their
        // number 0 would index knock at -1.
        if (want != DOOR_CLOSED && !is_private(r)) {
            const int to = want == DOOR_OPEN ? KNOCK_ACCEPTED : KNOCK_REFUSED;
            for (int i = 0; i < ntasks; ++i) {
                TASK* o = tasks[static_cast<std::size_t>(i)];
                int& k = o->knock[static_cast<std::size_t>(r->number - 1)];
                if (o->in_chat && k == KNOCK_KNOCKING) {
                    k = to;
                    told.push_back(o);
                }
            }
        }
    }
    voice_broadcast(r, about(changed[static_cast<std::size_t>(want)], t));
    const std::string note = about(want == DOOR_OPEN ? msg_voice_accepted : msg_voice_refused, t);
    for (TASK* o : told)
        voice_send(*o, note);
}

void voice_reserve(TASK& t, std::string_view name)
{
    VOICEROOM* r = t.room;
    if (r == nullptr)
        return;
    int refusal = 0;
    {
        SysLock lock = lock_sys();
        // Taken means a reservation under this name or a member with this ID, so a user already
        // inside isn't given a second slot. It is reported ahead of a full room.
        bool taken = reservation_of(*r, name) >= 0;
        for (int s : r->slot)
            if (TASK* o = line_at(s); o != nullptr && same_name(field_view(o->user.id), name))
                taken = true;
        const int i = slot_of(*r, slot_free);
        if (taken)
            refusal = msg_voice_alreadyreserved;
        else if (i < 0)
            refusal = msg_voice_full;
        else {
            r->slot[static_cast<std::size_t>(i)] = slot_reserved;
            field_set(r->names[static_cast<std::size_t>(i)], name);
        }
    }
    if (refusal == msg_voice_alreadyreserved)
        voice_send(t, fmt(refusal, std::string(name)));
    else if (refusal != 0)
        voice_send(t, fmt(refusal));
    else
        voice_broadcast(r, fmt(msg_voice_reserved, voice_id_of(t), voice_handle_of(t), std::string(name)));
}

void voice_cancel(TASK& t, std::string_view name)
{
    VOICEROOM* r = t.room;
    if (r == nullptr)
        return;
    bool found = false;
    {
        SysLock lock = lock_sys();
        const int i = reservation_of(*r, name);
        if (i >= 0) {
            r->slot[static_cast<std::size_t>(i)] = slot_free;
            r->names[static_cast<std::size_t>(i)].fill('\0');
            pack_slots(*r);
            found = true;
        }
    }
    if (found)
        voice_broadcast(r, fmt(msg_voice_canceled, voice_id_of(t), voice_handle_of(t), std::string(name)));
    else
        voice_send(t, fmt(msg_voice_notreserved, std::string(name)));
}

void voice_answer_knock(TASK& t, int serial, bool accept)
{
    VOICEROOM* r = t.room;
    if (r == nullptr)
        return;
    TASK* knocker = nullptr;
    {
        SysLock lock = lock_sys();
        // The test for a private room sits in the loop condition so that the body, which indexes
        // knock by number - 1, doesn't run for number 0.
        for (int i = 0; i < ntasks && !is_private(r); ++i) {
            TASK* o = tasks[static_cast<std::size_t>(i)];
            int& k = o->knock[static_cast<std::size_t>(r->number - 1)];
            if (o->in_use && o->in_chat && o->login_serial == serial && k == KNOCK_KNOCKING) {
                k = accept ? KNOCK_ACCEPTED : KNOCK_REFUSED;
                knocker = o;
                break;
            }
        }
    }
    if (knocker == nullptr) {
        voice_send(t, fmt(msg_voice_notknocking, std::string(user_id_of(serial)),
                          std::string(user_handle_of(serial))));
        return;
    }
    voice_send(*knocker, about(accept ? msg_voice_accepted : msg_voice_refused, t));
    voice_broadcast(r, fmt(accept ? msg_voice_acceptenter : msg_voice_refusedenter, voice_id_of(t),
                           voice_handle_of(t), voice_id_of(*knocker), voice_handle_of(*knocker)));
}

std::string voice_room_status(const VOICEROOM& room)
{
    static constexpr std::array<const char*, 3> doors = {"OPEN", "CLOSED", "LOCKED"};
    SysLock lock = lock_sys();
    return fmt(msg_voice_lookroom, room.number, room.in_use ? "IN USE" : "READY",
               doors[static_cast<std::size_t>(std::clamp(room.door, 0, 2))], std::string(field_view(room.title)));
}

std::string voice_room_view(const VOICEROOM& room)
{
    std::string out = fmt(msg_voice_look) + voice_room_status(room);
    // Taken only now because voice_room_status locks sys_mutex itself; the status line and the
    // member list are therefore two separate snapshots.
    SysLock lock = lock_sys();
    for (int i = 0; i < voice_slot_count; ++i) {
        const int s = room.slot[static_cast<std::size_t>(i)];
        if (const TASK* o = line_at(s)) {
            const std::string h = voice_handle_of(*o);
            // The number passed is what the handle leaves of 18 bytes: a 5-byte handle gives 13,
            // an 18-byte one 0.
            out += fmt(msg_voice_lookwho, voice_id_of(*o), h, 18 - static_cast<int>(h.size()), "",
                       std::string(field_view(o->memo)));
        } else if (s == slot_reserved) {
            out += fmt(msg_voice_lookreserved, std::string(field_view(room.names[static_cast<std::size_t>(i)])));
        }
    }
    return out;
}

// The room is filled in before the lock is taken, since no other line can reach it until
// push_back. Neither t.room nor in_use is set here; in_use comes with voice_take_slot. The
// returned pointer stays valid as private_rooms grows, because the vector moves its unique_ptrs
// and not the rooms.
VOICEROOM* voice_private_room(const TASK& t)
{
    auto room = std::make_unique<VOICEROOM>();
    room->number = 0;
    room_reset(*room);
    room->slot[0] = t.line_no;
    SysLock lock = lock_sys();
    private_rooms.push_back(std::move(room));
    return private_rooms.back().get();
}

int voice_private_count()
{
    SysLock lock = lock_sys();
    return static_cast<int>(private_rooms.size());
}

} // namespace kavo
