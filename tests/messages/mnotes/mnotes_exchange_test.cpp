// Mnotes exchange, board side: a received response finds its note (local,
// or through the NOTEID table), creates it when there is none, is stored
// once, and moves title and status only for notes begun elsewhere.
#include "messages/mnotes/mnotes_exchange.h"
#include "core/base/config.h"
#include "tests/messages/mnotes/mnotes_fixture.h"

#include <gtest/gtest.h>

namespace kavo::test {
namespace {

constexpr int own_id = 10;
constexpr int host_a = 20;

class MnotesExchange : public MnotesTest {
protected:
    void SetUp() override
    {
        MnotesTest::SetUp();
        saved_velk_ = velk_def;
        velk_def.velk_id = own_id;
        velk_def.velk_name = "here";
    }
    void TearDown() override
    {
        velk_def = saved_velk_;
        MnotesTest::TearDown();
    }
    // A response written on host `res_host` to note 7 of board 3 of host A.
    static MnotesItem from_a(uint32_t post_time, int32_t res_host = host_a, const char* title = "remote title")
    {
        MnotesItem it;
        it.board = 1;
        it.note_host = host_a;
        it.author = 5;
        it.note = 7;
        it.note_board = 3;
        it.status = 0;
        it.note_time = 1000;
        it.post_time = post_time;
        it.res_host = res_host;
        std::strcpy(it.title, title);
        std::strcpy(it.author_id, "jiro");
        std::strcpy(it.author_handle, "Jiro");
        return it;
    }
    std::string res_text(int32_t note, int32_t n)
    {
        RES r;
        EXPECT_EQ(mn_get_res(&board(), note, n, r), 0);
        std::string s;
        EXPECT_EQ(mn_read_res_text(&board(), r, s), 0);
        return s;
    }
    VelkDef saved_velk_;
};

TEST_F(MnotesExchange, FirstItemCreatesTheNoteLaterOnesFindItCopiesAreUseless)
{
    post("local", "\nl\n");
    MnotesItem it = from_a(5000);
    it.text_length = 14;
    ASSERT_EQ(mnindex_import(&board(), it, "From: a\nhello\n", "hostA"), 0);
    ASSERT_EQ(board().end, 2);
    INDEX note = read(2);
    EXPECT_EQ(field_view(note.author_id), "@hostA");
    EXPECT_EQ(note.origin_host, host_a);
    EXPECT_EQ(field_view(note.title), "remote title");
    EXPECT_EQ(mn_res_count(note), 1);
    NOTEID id;
    ASSERT_EQ(mn_read_noteid(&board(), 2, id), 0);
    EXPECT_EQ(id.board, 3);
    EXPECT_EQ(id.note, 7);
    EXPECT_EQ(id.time, 1000u);
    RES r;
    ASSERT_EQ(mn_get_res(&board(), 2, 1, r), 0);
    EXPECT_EQ(r.origin_host, static_cast<uint32_t>(host_a));
    EXPECT_EQ(r.origin_time, 5000u);
    EXPECT_EQ(r.author, 5);
    EXPECT_EQ(field_view(r.author_id), "jiro");
    EXPECT_EQ(res_text(2, 1), "From: a\nhello\n");

    // The same response again: useless; a later one: under the same note.
    EXPECT_EQ(mnindex_import(&board(), it, "From: a\nhello\n", "hostA"), 1);
    EXPECT_EQ(mnindex_import(&board(), from_a(5001), "From: a\nmore\n", "hostA"), 0);
    EXPECT_EQ(board().end, 2);
    EXPECT_EQ(mn_res_count(read(2)), 2);

    // An unknown origin host's name: "@???" for a caller below the sysop.
    MnotesItem other = from_a(6000);
    other.note = 8;
    ASSERT_EQ(mnindex_import(&board(), other, "From: a\nx\n", ""), 0);
    EXPECT_EQ(field_view(read(3).author_id), "@???");
}

// Two responses of one author in one second differ in their text: both are
// stored; a copy that came by another path stays useless, and so does one
// written here that comes back.
TEST_F(MnotesExchange, ResponsesOfOneAuthorInOneSecondAreAllStored)
{
    ASSERT_EQ(mnindex_import(&board(), from_a(5000), "From: a\nfirst\n", "hostA"), 0);
    EXPECT_EQ(mnindex_import(&board(), from_a(5000), "From: a\nsecond\n", "hostA"), 0);
    EXPECT_EQ(mnindex_import(&board(), from_a(5000), "From: a\nsecond\nlonger\n", "hostA"), 0);
    EXPECT_EQ(mnindex_import(&board(), from_a(5000), "From: a!b\nsecond\n", "hostA"), 1);
    EXPECT_EQ(mn_res_count(read(1)), 3);
    EXPECT_EQ(res_text(1, 2), "From: a\nsecond\n");

    // One written here comes back from a peer.
    respond(1, "\nmine one\n");
    respond(1, "\nmine two\n");
    RES mine;
    ASSERT_EQ(mn_get_res(&board(), 1, 5, mine), 0);
    MnotesItem back = from_a(mine.time, own_id);
    back.author = mine.author;
    EXPECT_EQ(mnindex_import(&board(), back, "From: here!a\n\nmine two\n", "hostA"), 1);
    EXPECT_EQ(mn_res_count(read(1)), 5);
}

TEST_F(MnotesExchange, TitleAndStatusFollowOnlyTheOriginOfANoteBegunElsewhere)
{
    ASSERT_EQ(mnindex_import(&board(), from_a(5000), "From: a\nr\n", "hostA"), 0);
    // A response written on a third host does not retitle.
    ASSERT_EQ(mnindex_import(&board(), from_a(5001, 30, "third"), "From: c\nr\n", "hostA"), 0);
    EXPECT_EQ(field_view(read(1).title), "remote title");
    // The note's own host closes and retitles it.
    MnotesItem closing = from_a(5002, host_a, "closed now");
    closing.status = -1;
    ASSERT_EQ(mnindex_import(&board(), closing, "From: a\nr\n", "hostA"), 0);
    EXPECT_EQ(field_view(read(1).title), "closed now");
    EXPECT_EQ(read(1).note_status(), -1);
    // A copy carrying another title changes nothing.
    MnotesItem copy = from_a(5002, host_a, "stale");
    copy.status = 0;
    EXPECT_EQ(mnindex_import(&board(), copy, "From: a\nr\n", "hostA"), 1);
    EXPECT_EQ(field_view(read(1).title), "closed now");

    // A note begun here keeps its title whatever an item claims.
    post("mine", "\nm\n");
    MnotesItem claim = from_a(7000, own_id, "taken over");
    claim.note_host = own_id;
    claim.note = 2;
    claim.note_board = 1;
    claim.status = -1;
    ASSERT_EQ(mnindex_import(&board(), claim, "From: x\nr\n", "here"), 0);
    EXPECT_EQ(field_view(read(2).title), "mine");
    EXPECT_EQ(read(2).note_status(), 0);
    EXPECT_EQ(mn_res_count(read(2)), 1);
}

TEST_F(MnotesExchange, DeletedNotesAndNoteTimes)
{
    ASSERT_EQ(mnindex_import(&board(), from_a(5000), "From: a\nr\n", "hostA"), 0);
    // A peer of level 7 or more matches note times too.
    MnotesItem later = from_a(5001);
    later.note_time = 999;
    later.peer_level = 7;
    ASSERT_EQ(mnindex_import(&board(), later, "From: a\nr\n", "hostA"), 0);
    EXPECT_EQ(board().end, 2);
    // Below level 7 the times do not count: the newest match takes it.
    later.peer_level = 0;
    later.post_time = 5002;
    later.note_time = 1000;
    ASSERT_EQ(mnindex_import(&board(), later, "From: a\nr\n", "hostA"), 0);
    EXPECT_EQ(board().end, 2);
    EXPECT_EQ(mn_res_count(read(2)), 2);

    // Deleted here with its responses kept: useless. Expired (no response
    // file): a new note.
    MnotesItem other = from_a(6000);
    other.note = 9;
    ASSERT_EQ(mnindex_import(&board(), other, "From: a\nr\n", "hostA"), 0);
    ASSERT_EQ(board().end, 3);
    INDEX n3 = read(3);
    n3.deleted = 1;
    ASSERT_EQ(idx_write(&board(), n3), 0);
    other.post_time = 6001;
    EXPECT_EQ(mnindex_import(&board(), other, "From: a\nr\n", "hostA"), 1);
    fs::remove(res_file(3));
    other.post_time = 6002;
    ASSERT_EQ(mnindex_import(&board(), other, "From: a\nr\n", "hostA"), 0);
    EXPECT_EQ(board().end, 4);
    EXPECT_EQ(mn_res_count(read(4)), 1);
}

TEST_F(MnotesExchange, NewNoteOnAnEmptiedBoardStartsTheRange)
{
    board().start = 6;
    board().end = 0;
    board().next = 6;
    board().first_stored = 1;
    ASSERT_EQ(mnindex_import(&board(), from_a(5000), "From: a\nr\n", "hostA"), 0);
    EXPECT_EQ(board().start, 6);
    EXPECT_EQ(board().end, 6);
    EXPECT_EQ(board().next, 7);
}

TEST_F(MnotesExchange, NoteIdentityOfLocalAndImportedNotes)
{
    post("mine", "\nm\n");
    ASSERT_EQ(mnindex_import(&board(), from_a(5000), "From: a\nr\n", "hostA"), 0);
    MnotesItem it;
    ASSERT_EQ(mnindex_noteid(&board(), read(1), it), 0);
    EXPECT_EQ(it.note_host, own_id);
    EXPECT_EQ(it.note, 1);
    EXPECT_EQ(it.note_board, 1);
    EXPECT_EQ(it.note_time, read(1).time);
    ASSERT_EQ(mnindex_noteid(&board(), read(2), it), 0);
    EXPECT_EQ(it.note_host, host_a);
    EXPECT_EQ(it.note, 7);
    EXPECT_EQ(it.note_board, 3);
    EXPECT_EQ(it.note_time, 1000u);
    // The item's fields travel in the INDEX-shaped record and back.
    const INDEX rec = mn_item_to(from_a(5000));
    const IndexBytes bytes = index_encode(rec);
    EXPECT_EQ(bytes[20], 3);
    EXPECT_EQ(le32(std::string(bytes.begin(), bytes.end()), 16), 7);
    EXPECT_EQ(le32(std::string(bytes.begin(), bytes.end()), 4), host_a);
    const MnotesItem back = mn_item_from(index_decode(bytes));
    EXPECT_EQ(back.post_time, 5000u);
    EXPECT_EQ(back.res_host, host_a);
    EXPECT_STREQ(back.author_handle, "Jiro");
}

} // namespace
} // namespace kavo::test
