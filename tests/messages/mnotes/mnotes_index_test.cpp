// Mnotes boards at the index level and in the reader, on a scripted line:
// the skip and ignore lists, index lines and their marks, the search for
// the next unread note, the read command's options and mark, responding,
// reply mail to the author of the item on screen, the author-write-only
// and closed rules, deleting and the status change,
// and the start-up repair of response files.
#include "core/editor/line_editor.h"
#include "core/files/locks.h"
#include "messages/mnotes/mnotes_index_reader.h"
#include "messages/mnotes/mnotes_lists.h"
#include "messages/mnotes/mnotes_web.h"
#include "messages/mnotes/mnotes_reader.h"
#include "messages/mnotes/mnotes_writer.h"
#include "tests/messages/mnotes/mnotes_fixture.h"

#include <gtest/gtest.h>

namespace kavo::test {
namespace {

class MnotesIndex : public MnotesTest {
protected:
    void SetUp() override
    {
        MnotesTest::SetUp();
        const std::pair<int, const char*> tags[] = {
            {10, "[mn_notyours]\n"},
            {18, "[mn_comhelp%s]\n"},
            {26, "[mn_info %s|%s|%d|%d]\n"},
            {27, "[mn_infono]\n"},
            {174, "[res %d|%s|%s|%d|%d|%s|%s|%d|%s|%s|%s]\n"},
            {224, "only? "},
            {226, "[res_deleted %d|%s|%s|%d|%d|%s|%s|%d|%s|%s|%s]\n"},
            {227, "[res_ignored %d|%s|%s|%d|%d|%s|%s|%d|%s|%s|%s]\n"},
            {251, "[mn_closed]\n"},
            {252, "[mn_only]\n"},
            {284, "IDX> "},
            {285, "PG> "},
            {286, "MORE%d> "},
            {326, "[index %s|%s]\n"},
            {327, "[writebasenote]\n"},
            {328, "note: "},
            {331, "[note %d|%s|%s|%s|%s|%s|%d|%s|%s|%s]\n"},
        };
        for (const auto& [n, text] : tags)
            messages[static_cast<std::size_t>(n)] = text;
    }
    void TearDown() override
    {
        task().seen_notes.fill(NoteRef{});
        task().ignore_list.fill(0);
        MnotesTest::TearDown();
    }
    int read_notes(std::string_view keys, const char* arg = nullptr)
    {
        line_->type(keys);
        try {
            return mnindex_read(&board(), arg);
        } catch (const SessionDrop&) {
            ADD_FAILURE() << "dropped; output: " << line_->output();
            return -1;
        }
    }
    // Stores a response as another caller (serial, id).
    void respond_as(int32_t note, std::string_view text, int serial, const char* id)
    {
        TASK& t = task();
        const int16_t saved = t.user.serial;
        const std::string saved_id(field_view(t.user.id));
        t.user.serial = static_cast<int16_t>(serial);
        field_set(t.user.id, id);
        respond(note, text);
        t.user.serial = saved;
        field_set(t.user.id, saved_id);
    }
    void set_status(int32_t n, int8_t status)
    {
        INDEX r = read(n);
        r.note_status() = status;
        ASSERT_EQ(idx_write(&board(), r), 0);
    }
};

// The wired kinds: a board's slots follow its mnotes flag through the add,
// the modify dialog's save and start-up alike, and keep the board's reading
// list and save.
TEST_F(MnotesIndex, SlotsFollowTheMnotesFlag)
{
    BDATA& b = boards[1];
    b.empty = 0;
    b.mnotes = 1;
    bd_set_methods(&b);
    EXPECT_EQ(b.read, mnindex_read);
    EXPECT_EQ(b.welcome, mnindex_welcome);
    EXPECT_EQ(b.write, mnindex_write);
    EXPECT_EQ(b.www, mn_www);
    EXPECT_EQ(b.del, bd_dellist);
    EXPECT_EQ(b.save, bd_save);
    EXPECT_EQ(b.labels, &board_labels);
    b.mnotes = 0;
    ASSERT_EQ(bd_save(&b), 0);
    EXPECT_EQ(b.read, bd_read);
    EXPECT_EQ(b.write, bd_write);
    EXPECT_EQ(b.list, bd_list);
    EXPECT_EQ(b.www, area_www_default);
    b.mnotes = 1;
    ASSERT_EQ(bd_save(&b), 0);
    EXPECT_EQ(b.search, mnindex_search);
}

TEST_F(MnotesIndex, SkipListDropsTheOldestAndTouchKeepsAnEntry)
{
    for (int32_t n = 1; n <= 1000; ++n)
        seen_note_add(1, n);
    EXPECT_EQ(seen_note_check(1, 1, true), 1); // note 1 becomes the newest
    seen_note_add(1, 1001);                    // the oldest (now note 2) goes
    EXPECT_EQ(seen_note_check(1, 2, false), 0);
    EXPECT_EQ(seen_note_check(1, 1, false), 1);
    EXPECT_EQ(seen_note_check(1, 1001, false), 1);
    EXPECT_EQ(task().seen_notes.back().note, 1001);

    seen_note_add(2, 5);
    seen_note_del(1, 0); // every entry of board 1
    EXPECT_EQ(seen_note_check(2, 5, false), 1);
    EXPECT_EQ(task().seen_notes[0].board, 2);
    EXPECT_EQ(task().seen_notes[1].board, 0);

    // Ignored serials compare as 16-bit values; adding twice keeps one.
    ignore_add(7);
    ignore_add(7);
    ignore_add(0x10008);
    EXPECT_EQ(ignore_check(8, false), 1);
    EXPECT_EQ(task().ignore_list[2], 0);
    ignore_del(7);
    EXPECT_EQ(ignore_check(7, false), 0);
    EXPECT_EQ(ignore_check(8, false), 1);
}

TEST_F(MnotesIndex, IndexLinesShowMarksStatusAndHideDeletedNotes)
{
    post("open note", "\na\n");
    post("closed", "\nb\n", 7, "hanako");
    post("mine only", "\nc\n");
    post("gone", "\nd\n");
    set_status(2, -1);
    set_status(3, 1);
    INDEX gone = read(4);
    gone.deleted = 1;
    ASSERT_EQ(idx_write(&board(), gone), 0);
    respond(1, "\nr\n");
    seen_note_add(board().serial, 3);

    const uint32_t t1 = read(1).last_res_time();
    const std::string l1 = mnindex_line_text(&board(), read(1), t1, 80);
    EXPECT_EQ(l1.substr(5), ">  1 taro      1 open note\n") << l1;
    EXPECT_EQ(mnindex_line_text(&board(), read(1), t1 + 1, 80).substr(5, 1), " ");
    EXPECT_EQ(mnindex_line_text(&board(), read(2), 0, 80).substr(5), ">  2-hanako    0 closed\n");
    EXPECT_EQ(mnindex_line_text(&board(), read(3), 0, 80).substr(5), ">  3?taro      0 mine only\n");
    seen_note_del(board().serial, 3);
    EXPECT_EQ(mnindex_line_text(&board(), read(3), 0, 80).substr(9, 1), "@");
    EXPECT_EQ(mnindex_line_text(&board(), read(4), 0, 80), "");
    EXPECT_EQ(mnindex_line_text(&board(), read(1), 0, 20).size(), 20u); // 19 columns and the line end
    sigop_on();
    EXPECT_NE(mnindex_line_text(&board(), read(4), 0, 80), "");
    gone.deleted = 2;
    ASSERT_EQ(idx_write(&board(), gone), 0);
    EXPECT_EQ(mnindex_line_text(&board(), read(4), 0, 80), "");
}

TEST_F(MnotesIndex, NextUnreadNeedsALaterTimeAndPassesSkippedNotes)
{
    post("a", "\na\n");
    post("b", "\nb\n");
    post("c", "\nc\n");
    // The clock may turn a second between the posts: the marks below are
    // taken from the notes themselves.
    const uint32_t t1 = read(1).last_res_time();
    const uint32_t t3 = read(3).last_res_time();
    INDEX r;
    // A note written in the same second as the mark is not newer than it.
    EXPECT_EQ(mnindex_next_unread(&board(), r, 1, t3, 1), 4);
    EXPECT_EQ(mnindex_next_unread(&board(), r, 1, t1 - 1, 1), 1);
    seen_note_add(board().serial, 1);
    EXPECT_EQ(mnindex_next_unread(&board(), r, 1, t1 - 1, 1), 2);
    EXPECT_EQ(r.number, 2);
    EXPECT_EQ(mnindex_next_unread(&board(), r, 3, t1 - 1, -1), 3);
    EXPECT_EQ(mnindex_next_unread(&board(), r, 9, 0, 1), board().next);
}

TEST_F(MnotesIndex, ReadOptionsChooseTheWalkTheIndexAndTheMark)
{
    post("a", "\nalpha\n");
    out();
    // No option: every note is new, the caller's mark never moves.
    EXPECT_EQ(read_notes("z"), 1);
    std::string o = out();
    EXPECT_NE(o.find("[index General|general]"), std::string::npos) << o;
    EXPECT_NE(o.find(">  1 taro"), std::string::npos) << o;
    EXPECT_EQ(bd_mark(&board()), 0u);

    // -f walks the unread notes; q moves the caller's mark.
    EXPECT_EQ(read_notes("q", "-f"), 0);
    o = out();
    EXPECT_NE(o.find("[note 1|General|general||"), std::string::npos) << o;
    EXPECT_NE(o.find("alpha"), std::string::npos);
    EXPECT_GE(bd_mark(&board()), board().last_write);

    // Nothing new with -f: message nonew.
    EXPECT_EQ(read_notes("", "-f"), 0);
    EXPECT_EQ(out(), "[nonew general]\n");

    // -if: f is no first letter, the index is shown.
    bd_set_mark(&board(), 0);
    EXPECT_EQ(read_notes("Q", "-if"), 0);
    o = out();
    EXPECT_NE(o.find("IDX> "), std::string::npos) << o;
    EXPECT_EQ(o.find("[note 1"), std::string::npos);

    EXPECT_EQ(read_notes("", "-k"), 0);
    EXPECT_EQ(out(), "[illegal]\n");
}

TEST_F(MnotesIndex, ResponseWrittenFromTheReaderAndReadBack)
{
    post("topic", "\nfirst words\n");
    seen_note_add(board().serial, 1);
    out();
    EXPECT_EQ(read_notes("1\rwa\rmy answer\r.\rw\r\rq"), 0);
    const INDEX n = read(1);
    EXPECT_EQ(mn_res_count(n), 1);
    EXPECT_EQ(seen_note_check(board().serial, 1, false), 0); // writing takes it off the skip list
    RES r;
    ASSERT_EQ(mn_get_res(&board(), 1, 1, r), 0);
    std::string text;
    ASSERT_EQ(mn_read_res_text(&board(), r, text), 0);
    EXPECT_EQ(text, "\nmy answer\n");
    std::string o = out();
    EXPECT_NE(o.find("[res 1|General|general|1|1|"), std::string::npos) << o;

    // The response list and '*' reach it; an ignored author's text is hidden.
    respond_as(1, "\nfrom hana\n", 7, "hanako");
    ignore_add(7);
    EXPECT_EQ(read_notes("1\r*q"), 0);
    o = out();
    EXPECT_NE(o.find("[res_ignored 1|General|general|2|2|"), std::string::npos) << o;
    EXPECT_EQ(o.find("from hana"), std::string::npos);
}

TEST_F(MnotesIndex, ReplyMailAnswersTheAuthorOfTheItemOnScreen)
{
    post("topic", "\nwords\n");
    respond_as(1, "\nfrom hana\n", 7, "hanako");
    respond_as(1, "\nnobody\n", 0, "gone");
    messages[52] = "[user_nosuch]\n";
    static std::vector<std::string> answered;
    answered.clear();
    board_reader_hooks.mail_reply = [](BDATA*, const INDEX& rec) {
        answered.push_back(std::to_string(rec.author) + " " + std::string(field_view(rec.author_id)) + " " +
                           std::string(field_view(rec.title)));
        return 0;
    };
    out();
    EXPECT_EQ(read_notes("1\rry\r+ry\r+ry\rq"), 0);
    EXPECT_EQ(answered, (std::vector<std::string>{"3 taro topic", "7 hanako topic"}));
    EXPECT_NE(out().find("[user_nosuch]"), std::string::npos);
}

TEST_F(MnotesIndex, StatusGovernsWhoMayRespond)
{
    post("mine", "\nx\n", 7, "hanako");
    set_status(1, 1);
    out();
    EXPECT_EQ(read_notes("1\rwq"), 0);
    EXPECT_NE(out().find("[mn_only]"), std::string::npos);
    set_status(1, -1);
    EXPECT_EQ(read_notes("1\rwq"), 0);
    EXPECT_NE(out().find("[mn_closed]"), std::string::npos);
    EXPECT_EQ(mn_res_count(read(1)), 0);

    // A sigop opens it again with C and o; the record keeps its count.
    sigop_on();
    respond_as(1, "\nlate\n", 7, "hanako"); // stored below the reader's rules: C must keep it
    EXPECT_EQ(read_notes("1\rCo\r\rq"), 0);
    const INDEX n = read(1);
    EXPECT_EQ(static_cast<int>(INDEX(n).note_status()), 0);
    EXPECT_EQ(mn_res_count(n), 1);
    EXPECT_NE(out().find("New status is 'Open', Preservation is 'off'"), std::string::npos);
}

TEST_F(MnotesIndex, DeletesFollowTheAuthorAndLastResponseRules)
{
    post("topic", "\nx\n");
    respond_as(1, "\nhers\n", 7, "hanako");
    respond(1, "\nmine\n");
    out();
    // taro may delete his own last response, not hanako's.
    EXPECT_EQ(read_notes("1\r*-Dq"), 0);
    const std::string o = out();
    EXPECT_NE(o.find("[mn_notyours]"), std::string::npos) << o;
    EXPECT_EQ(read_notes("1\r*Dy\rq"), 0);
    EXPECT_NE(out().find("[delete]"), std::string::npos);
    EXPECT_EQ(mn_res_count(read(1)), 1);
    // Not the note while it has a response, not even a sigop.
    EXPECT_EQ(read_notes("1\rDq"), 0);
    EXPECT_NE(out().find("[cantdel]"), std::string::npos);
    sigop_on();
    EXPECT_EQ(read_notes("1\rDy\rq"), 0);
    EXPECT_NE(out().find("[cantdel]"), std::string::npos);
    EXPECT_EQ(read(1).deleted, 0);

    // A sigop's delete of an earlier response only marks it.
    respond(1, "\nthird\n");
    EXPECT_EQ(read_notes("1\r1\rDy\rq"), 0);
    RES r;
    ASSERT_EQ(mn_get_res(&board(), 1, 1, r), 0);
    EXPECT_EQ(r.deleted, 1);
    EXPECT_EQ(mn_res_count(read(1)), 2);
}

TEST_F(MnotesIndex, EditReplacesTheLastResponseAndGivingUpKeepsIt)
{
    post("topic", "\nx\n");
    respond(1, "\nfirst\n");
    respond(1, "\nold text\n");
    out();
    // Given up: the response stays as it was.
    EXPECT_EQ(read_notes("1\r*Eq\ry\ry\rq"), 0);
    RES r;
    std::string text;
    ASSERT_EQ(mn_get_res(&board(), 1, 2, r), 0);
    ASSERT_EQ(mn_read_res_text(&board(), r, text), 0);
    EXPECT_EQ(text, "\nold text\n");
    // Saved: the same number holds the new text.
    EXPECT_EQ(read_notes("1\r*Ea\rnew line\r.\rw\rq"), 0);
    EXPECT_EQ(mn_res_count(read(1)), 2);
    ASSERT_EQ(mn_get_res(&board(), 1, 2, r), 0);
    ASSERT_EQ(mn_read_res_text(&board(), r, text), 0);
    EXPECT_EQ(text, "\nold text\nnew line\n");
    // Not an earlier response.
    EXPECT_EQ(read_notes("1\r1\rEq"), 0);
    ASSERT_EQ(mn_get_res(&board(), 1, 1, r), 0);
    ASSERT_EQ(mn_read_res_text(&board(), r, text), 0);
    EXPECT_EQ(text, "\nfirst\n");
}

TEST_F(MnotesIndex, TheReaderPagesLongTextsAndPagesBack)
{
    task().user.lines = 6; // the header line and five text lines
    task().more_on = 1;
    post("exact", "l1\nl2\nl3\nl4\nl5\n");
    std::string text;
    for (int i = 1; i <= 12; ++i)
        text += "a" + std::to_string(i) + "\n";
    post("long", text);
    out();
    EXPECT_EQ(read_notes("1\rq"), 0);
    std::string o = out();
    EXPECT_NE(o.find("l5\n\nPG> "), std::string::npos) << o;
    EXPECT_EQ(o.find("MORE"), std::string::npos);

    EXPECT_EQ(read_notes("2\r  --q"), 0);
    o = out();
    const auto p1 = o.find("a5\nMORE38> "), p2 = o.find("a10\nMORE79> "), p3 = o.find("a12\n\nPG> ");
    ASSERT_NE(p1, std::string::npos) << o;
    ASSERT_NE(p2, std::string::npos) << o;
    ASSERT_NE(p3, std::string::npos) << o;
    EXPECT_LT(p1, p2);
    EXPECT_LT(p2, p3);
    EXPECT_EQ(o.find("a6\n", p3), o.rfind("a6\n")); // page 2 again after the first '-'
    EXPECT_NE(o.find("a1\n", p3), std::string::npos); // and page 1 after the second
}

TEST_F(MnotesIndex, RepairRemovesResponseFilesOfNotesBelowTheStoredRange)
{
    post("a", "\na\n");
    respond(1, "\nr\n");
    spit(res_file(1).parent_path() / "n01_0002.mn", std::string(400, '\0'));
    board().first_stored = 2;
    mnindex_fix_files(&board());
    EXPECT_FALSE(fs::exists(res_file(1)));
    EXPECT_TRUE(fs::exists(res_file(2)));
    EXPECT_NE(slurp("errors/errors.txt").find("n01_0001.mn deleted"), std::string::npos);
}

} // namespace
} // namespace kavo::test
