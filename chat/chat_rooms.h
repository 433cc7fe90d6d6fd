// The chat rooms: the 20 public rooms of the chat area and the private rooms
// of answered calls, their slots, doors, reservations and knocks. Slots,
// reservations, doors, titles and knock states change only under sys_mutex;
// what is said goes into the member lines' rings afterwards.
#pragma once

#include "core/base/task.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavo {

constexpr int voice_room_max = 20;
constexpr int voice_slot_count = 20;
constexpr int slot_free = -1;
constexpr int slot_reserved = -2;

enum DoorState : int { DOOR_OPEN = 0, DOOR_CLOSED = 1, DOOR_LOCKED = 2 };
enum KnockState : int { KNOCK_NONE = 0, KNOCK_KNOCKING = 1, KNOCK_ACCEPTED = 2, KNOCK_REFUSED = 3 };
enum LeaveHow : int { LEAVE_QUIT = 0, LEAVE_DROPPED = 1, LEAVE_KEEP = 2 };

struct VOICEROOM {
    int32_t number = 0;
    int32_t in_use = 0;
    int32_t door = DOOR_OPEN;
    std::array<char, 64> title{};
    std::array<int32_t, voice_slot_count> slot{};
    std::array<std::array<char, 18>, voice_slot_count> names{};
};

// Numbers the public rooms 1..20 and resets them (not in use, door open,
// default title, every slot free); forgets the private rooms.
void voice_rooms_reset();
// The number of rooms offered: the chat area's end, at most 20.
int voice_room_count();
// Public room n (1..20), or nullptr.
VOICEROOM* voice_public_room(int n);

// The chat handle of a line's user (the handle when none is set).
std::string voice_handle_of(const TASK& t);
std::string voice_id_of(const TASK& t);

// Every member line of the room (nullptr: none).
std::vector<TASK*> voice_members(const VOICEROOM* room);
// Text to every member line's ring; a nullptr room does nothing.
void voice_broadcast(const VOICEROOM* room, std::string_view text);
// The same to every member but one (a line that just came in).
void voice_broadcast_others(const VOICEROOM* room, std::string_view text, const TASK& except);

// Puts the line into room's first free slot (keeping a slot it holds) and
// marks the room in use. False when the room is full.
bool voice_take_slot(VOICEROOM& room, const TASK& t);

// Knocks at public room n for line t (the caller's own line). 0 entered
// (t.room set), 1 not (the reason went into t's ring). A reservation for
// the line's user turns into its slot at once.
int voice_knock(TASK& t, int n);

// The line leaves its room (how: LEAVE_*), or, in the lobby, stops knocking
// and leaves the chat.
void voice_leave_room(TASK& t, int how);

// Door changes by member t. The message to the room or to t goes out.
void voice_door(TASK& t, int want);
// Reserve / cancel a place for name in t's room.
void voice_reserve(TASK& t, std::string_view name);
void voice_cancel(TASK& t, std::string_view name);
// Accepts or refuses user `serial` knocking at t's room.
void voice_answer_knock(TASK& t, int serial, bool accept);

// The status line of a room (message voice_lookroom).
std::string voice_room_status(const VOICEROOM& room);
// The full view of a room: heading, status line, members and reservations.
std::string voice_room_view(const VOICEROOM& room);

// A private room for a call (number 0) holding line t in its first slot.
VOICEROOM* voice_private_room(const TASK& t);
// Number of private rooms alive (for tests and the status).
int voice_private_count();

} // namespace kavo
