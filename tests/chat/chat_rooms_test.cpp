// Tests of the chat ring (its 99-line rule, cutting, peeking) and of the
// rooms: slots, doors and knocks, reservations, leaving, private rooms and
// the command words, on line records in memory.
#include "areas/tree/area_tree.h"
#include "areas/tree/system_areas.h"
#include "core/defs/definitions.h"
#include "core/text/fixed_str.h"
#include "chat/chat.h"
#include "chat/chat_ring.h"
#include "chat/chat_rooms.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kavo::test {
namespace {

// Runs the chat on 22 line records in memory, with no terminal behind them. What the chat tells a
// line goes into that line's ring, and the tests read it from there. Entering takes two steps:
// voice_knock decides on the room number and the door and sets the line's room, then
// voice_take_slot decides whether there is a place. Typed commands go through voice_command, which
// works on cur_task. The line table, the messages, the number of rooms and cur_task are global, so
// the fixture saves them and puts them back.
class Chat : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_tasks_ = tasks;
        saved_ntasks_ = ntasks;
        saved_messages_ = messages;
        saved_end_ = sysareas[SYS_VOICE].end;
        saved_cur_ = cur_task;
        tasks.fill(nullptr);
        // Twenty lines fill a room and two are left over to be turned away or to use a
        // reservation.
        for (int i = 0; i < 22; ++i) {
            lines_.push_back(std::make_unique<TASK>());
            TASK& t = *lines_.back();
            t.line_no = i;
            t.in_use = 1;
            // A knock is answered by login serial, so the serials must differ, and 100 + i keeps
            // them apart from line numbers.
            t.login_serial = 100 + i;
            t.kind = LINE_NET;
            field_set(t.user.id, "u" + std::to_string(i));
            field_set(t.user.handle, "H" + std::to_string(i));
            tasks[static_cast<std::size_t>(i)] = &t;
        }
        ntasks = 22;
        sysareas[SYS_VOICE].end = 20;
        // This loop also covers most of the numbers set below, so the texts with parameters must
        // come after it.
        for (int n = 332; n <= 391; ++n)
            messages[static_cast<std::size_t>(n)] = "[" + std::to_string(n) + "]\n";
        messages[111] = "[111]\n";
        messages[42] = "[42]\n";
        messages[344] = "[344 %s]\n";
        messages[359] = "[359 %s]\n";
        messages[376] = "[376 %s]\n";
        messages[382] = "[382 %s]\n";
        messages[386] = "[386 %d|%s|%s|%s]\n";
        messages[388] = "[388 %s]\n";
        voice_rooms_reset();
    }
    void TearDown() override
    {
        // The rooms are reset while the lines of this test still exist and are still in the table.
        voice_rooms_reset();
        tasks = saved_tasks_;
        ntasks = saved_ntasks_;
        messages = saved_messages_;
        sysareas[SYS_VOICE].end = saved_end_;
        cur_task = saved_cur_;
    }

    TASK& line(int i) { return *lines_[static_cast<std::size_t>(i)]; }

    // Everything waiting in a line's ring, joined.
    std::string ring(int i)
    {
        std::string out;
        // Taking empties the ring, so tests also call this just to throw away messages before an
        // exact comparison.
        for (const std::string& l : voice_ring_take(line(i)))
            out += l;
        return out;
    }

    // Line i enters room n the way the chat loop does.
    bool enter(int i, int n)
    {
        // A knock that returns 0 has set the line's room, which the next step needs; after a
        // refusal that pointer must not be used.
        if (voice_knock(line(i), n) != 0)
            return false;
        return voice_take_slot(*line(i).room, line(i));
    }

    // A command typed on line i.
    int type(int i, const char* text)
    {
        // The command has no line argument, so the current task is switched to the line that
        // types.
        cur_task = &line(i);
        return voice_command(text);
    }

    // The table above holds plain pointers to these records; owning each one separately keeps its
    // address fixed while the vector grows.
    std::vector<std::unique_ptr<TASK>> lines_;
    std::array<TASK*, max_lines> saved_tasks_{};
    int saved_ntasks_ = 0;
    MessageTable saved_messages_;
    int32_t saved_end_ = 0;
    TASK* saved_cur_ = nullptr;
};

TEST_F(Chat, RingKeepsTheNewest99LinesAndCutsLongOnes)
{
    TASK& t = line(0);
    for (int i = 0; i < 100; ++i)
        voice_ring_put(t, "line " + std::to_string(i) + "\n");
    std::vector<std::string> got = voice_ring_take(t);
    ASSERT_EQ(got.size(), 99u);
    EXPECT_EQ(got.front(), "line 1\n");
    EXPECT_EQ(got.back(), "line 99\n");
    EXPECT_TRUE(voice_ring_take(t).empty());

    // A text of several lines makes one entry each; a piece over 510 bytes
    // is cut without splitting a double-byte character.
    std::string longer(509, 'x');
    // 509 bytes and a pair make 511, one over the limit. The pair is dropped whole with everything
    // after it, and the line end is added to the 509 bytes left.
    longer += "\x82\xa0zz";
    voice_ring_put(t, "a\nb\n" + longer);
    got = voice_ring_take(t);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "a\n");
    EXPECT_EQ(got[2], std::string(509, 'x') + "\n");
}

TEST_F(Chat, RingPeekShowsTheNewestLinesInEitherOrderAcrossTheWrap)
{
    TASK& t = line(0);
    // 150 lines go round the 99 places once and on, so the newest ones lie past the wrap. They are
    // put without a line end and come back with one.
    for (int i = 0; i < 150; ++i)
        voice_ring_put(t, std::to_string(i));
    EXPECT_EQ(voice_ring_peek(t, 3, true), (std::vector<std::string>{"149\n", "148\n", "147\n"}));
    EXPECT_EQ(voice_ring_peek(t, 3, false), (std::vector<std::string>{"147\n", "148\n", "149\n"}));
    // Asking for more than the ring holds gives the 99 lines there are.
    EXPECT_EQ(voice_ring_peek(t, 500, true).size(), 99u);
    voice_ring_clear(t);
    voice_ring_put(t, "only");
    // After clearing, the old lines must not come back even though 20 are asked for.
    EXPECT_EQ(voice_ring_peek(t, 20, false), (std::vector<std::string>{"only\n"}));
}

TEST_F(Chat, TwentySlotsThenTheRoomIsFull)
{
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(enter(i, 4)) << i;
    // The knock succeeds although the room is full; it is the slot that is refused, so a caller
    // must check both results.
    EXPECT_EQ(voice_knock(line(20), 4), 0);
    EXPECT_FALSE(voice_take_slot(*line(20).room, line(20)));
    // A line already in the room keeps its slot.
    EXPECT_TRUE(voice_take_slot(*line(3).room, line(3)));
    EXPECT_EQ(voice_members(voice_public_room(4)).size(), 20u);
}

TEST_F(Chat, RoomNumbersOutOfRangeAreIllegal)
{
    // The highest legal number follows the area's end, so 6 is refused here and 5 is the last
    // room.
    sysareas[SYS_VOICE].end = 5;
    for (int n : {0, -1, 6, 21, 99}) {
        EXPECT_EQ(voice_knock(line(0), n), 1);
        EXPECT_EQ(ring(0), "[111]\n");
    }
    EXPECT_TRUE(enter(0, 5));
}

TEST_F(Chat, DoorsAndKnocks)
{
    ASSERT_TRUE(enter(0, 1));
    voice_door(line(0), DOOR_LOCKED);
    // A locked door refuses at once with its own message.
    EXPECT_EQ(voice_knock(line(1), 1), 1);
    EXPECT_EQ(ring(1), "[358]\n");
    voice_door(line(0), DOOR_CLOSED);
    // Drops the door messages so that the next text in this ring is the knock alone.
    ring(0);
    line(1).in_chat = 1;
    line(2).in_chat = 1;
    EXPECT_EQ(voice_knock(line(1), 1), 1);
    EXPECT_EQ(ring(1), "[359 u1]\n");
    // A knock on a closed door is shown to the member inside as well as to the line that knocks.
    EXPECT_EQ(ring(0), "[359 u1]\n");
    EXPECT_EQ(voice_knock(line(2), 1), 1);
    // Accepted enters on the next knock; refused stays out until the door opens.
    voice_answer_knock(line(0), line(1).login_serial, true);
    voice_answer_knock(line(0), line(2).login_serial, false);
    EXPECT_EQ(ring(1), "[368]\n");
    EXPECT_TRUE(enter(1, 1));
    ring(2);
    EXPECT_EQ(voice_knock(line(2), 1), 1);
    // Knocking again after a refusal brings [357] and no new request.
    EXPECT_EQ(ring(2), "[357]\n");
    voice_door(line(0), DOOR_OPEN);
    EXPECT_TRUE(enter(2, 1));
    // Locking refuses everyone knocking; opening accepts them.
    voice_door(line(0), DOOR_CLOSED);
    line(3).in_chat = 1;
    EXPECT_EQ(voice_knock(line(3), 1), 1);
    ring(3);
    voice_door(line(0), DOOR_LOCKED);
    EXPECT_EQ(ring(3), "[372]\n");
    // The refusal is kept in the record of the line that knocked, where its next knock finds it.
    EXPECT_EQ(line(3).knock[0], KNOCK_REFUSED);
}

TEST_F(Chat, AReservationHoldsItsSlotAgainstLaterComers)
{
    ASSERT_TRUE(enter(0, 2));
    for (int i = 1; i < 19; ++i)
        ASSERT_TRUE(enter(i, 2));
    voice_reserve(line(0), "U21"); // any case
    voice_reserve(line(0), "u21");
    EXPECT_NE(ring(0).find("[376 u21]"), std::string::npos);
    voice_reserve(line(0), "u5"); // a member
    EXPECT_NE(ring(0).find("[376 u5]"), std::string::npos);
    // The room is full for others, and the reserving user still gets in
    // through a closed door.
    EXPECT_EQ(voice_knock(line(19), 2), 0);
    EXPECT_FALSE(voice_take_slot(*line(19).room, line(19)));
    // The knock had already set the room, so the pointer is cleared again for a line that did not
    // get in.
    line(19).room = nullptr;
    voice_door(line(0), DOOR_CLOSED);
    EXPECT_TRUE(enter(21, 2));
    EXPECT_EQ(voice_members(voice_public_room(2)).size(), 20u);
}

TEST_F(Chat, LeavingKeepsAPlaceAndTheLastOneResetsTheRoom)
{
    ASSERT_TRUE(enter(0, 3));
    ASSERT_TRUE(enter(1, 3));
    voice_door(line(0), DOOR_CLOSED);
    voice_leave_room(line(1), LEAVE_KEEP);
    EXPECT_EQ(line(1).room, nullptr);
    EXPECT_NE(ring(0).find("[382 u1]"), std::string::npos);
    EXPECT_NE(voice_room_view(*voice_public_room(3)).find("[388 u1]"), std::string::npos);
    // Back in through the closed door on the kept place.
    EXPECT_TRUE(enter(1, 3));
    voice_leave_room(line(1), LEAVE_KEEP);
    voice_leave_room(line(0), LEAVE_DROPPED);
    const VOICEROOM& r = *voice_public_room(3);
    EXPECT_EQ(r.in_use, 0);
    EXPECT_EQ(r.door, DOOR_OPEN);
    EXPECT_EQ(voice_room_view(r).find("[388"), std::string::npos);
    // Door, reservations and title are back at their defaults, as for a room never used.
    EXPECT_EQ(voice_room_status(r), "[386 3|READY|OPEN|VOICE ROOM #3]\n");
}

TEST_F(Chat, APrivateRoomLivesUntilItsLastMemberLeaves)
{
    VOICEROOM* room = voice_private_room(line(0));
    line(0).room = room;
    line(1).room = room;
    ASSERT_TRUE(voice_take_slot(*room, line(1)));
    EXPECT_EQ(voice_private_count(), 1);
    EXPECT_EQ(voice_members(room).size(), 2u);
    voice_leave_room(line(0), LEAVE_KEEP); // no reservations in a private room
    EXPECT_EQ(voice_private_count(), 1);
    EXPECT_EQ(voice_members(room).size(), 1u);
    voice_leave_room(line(1), LEAVE_QUIT);
    EXPECT_EQ(voice_private_count(), 0);

    // The answering line leaves before the calling line came in: the room
    // waits for it.
    room = voice_private_room(line(2));
    line(2).room = room;
    line(3).room = room;
    voice_leave_room(line(2), LEAVE_QUIT);
    EXPECT_EQ(voice_private_count(), 1);
    ASSERT_TRUE(voice_take_slot(*room, line(3)));
    voice_leave_room(line(3), LEAVE_QUIT);
    EXPECT_EQ(voice_private_count(), 0);
}

TEST_F(Chat, CommandWordsMatchAsAbbreviationsInOrder)
{
    ASSERT_TRUE(enter(0, 6));
    ring(0);
    // Both r and re bring [375] and ref brings [371], so the earlier word wins until enough
    // letters tell them apart. An argument may be shortened too, as in "echo of".
    struct Case {
        const char* typed;
        const char* want;
    };
    // In a room.
    for (const Case& c : std::initializer_list<Case>{{"e", "[384]"},
                                                     {"ec", "[347]"},
                                                     {"echo of", "[346]"},
                                                     {"5", "[384]"},
                                                     {"t", "[384]"},
                                                     {"do", "[374]"},
                                                     {"r", "[375]"},
                                                     {"re", "[375]"},
                                                     {"ref", "[371]"},
                                                     {"en 3", "[384]"},
                                                     {"!", "[389]"},
                                                     {"?", "[333]"}}) {
        EXPECT_EQ(type(0, c.typed), 0) << c.typed;
        // The wanted text is searched for, not compared, since the ring can hold other lines such
        // as the echo of the command.
        EXPECT_NE(ring(0).find(c.want), std::string::npos) << c.typed;
    }
    // In the lobby.
    for (const Case& c : std::initializer_list<Case>{{"e", "[42]"}, {"ec on", "[42]"}, {"title x", "[42]"},
                                                     {"door open", "[42]"}, {"?", "[341]"}}) {
        EXPECT_EQ(type(1, c.typed), 0) << c.typed;
        EXPECT_NE(ring(1).find(c.want), std::string::npos) << c.typed;
    }
    // Leaving returns 1 where the commands above returned 0, and "le" is enough to name it.
    EXPECT_EQ(type(0, "le"), 1);
    EXPECT_EQ(line(0).room, nullptr);
}

TEST_F(Chat, TheWebLineCannotQuitOrLeaveByCommand)
{
    messages[44] = "denied\n";
    ASSERT_TRUE(enter(0, 7));
    ring(0);
    // The kind is changed after entering, so the refusal comes from the command and not from the
    // way in.
    line(0).kind = LINE_WWW;
    EXPECT_EQ(type(0, "quit"), 0);
    // On the web line the echoed command and the answer both carry the "# " prefix.
    EXPECT_EQ(ring(0), "# quit\n# denied\n");
    EXPECT_NE(line(0).room, nullptr);
}

} // namespace
} // namespace kavo::test
