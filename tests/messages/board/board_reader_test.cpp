// The board reader and writer on a scripted line: the walk from the first
// new article and the mark, nothing new, leaving with z, fast reading, the
// display without paging, the one-key commands, writing from the reader,
// titles with control bytes, and editing the newest article (in place, given
// up, over the editor's budget, and with another article stored meanwhile).
#include "tests/messages/board/board_fixture.h"

#include <gtest/gtest.h>

namespace kavo::test {
namespace {

class BoardReader : public BoardTest {
public:
    using BoardTest::board;
    using BoardTest::out;
    using BoardTest::read_board;
    void post_mine()
    {
        post("mine", "\nold\n");
        out();
    }
    fs::path work_file() const { return dir_ / "k_edt01.tmp"; }

protected:
    void TearDown() override
    {
        editor_hooks = EditorHooks{};
        BoardTest::TearDown();
    }
    static std::size_t count(const std::string& hay, std::string_view needle)
    {
        std::size_t n = 0;
        for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
            ++n;
        return n;
    }
    // The header line of article n as the tagged message prints it.
    static std::string header(int n, int end, std::string_view title)
    {
        return "[header General|general|" + std::to_string(n) + "|" + std::to_string(end) + "|" + std::string(title);
    }
    void three()
    {
        post("t1", "\none\n");
        post("t2", "\ntwo\n", 7, "hanako");
        post("t3", "\nthree\n");
        out();
    }
};

TEST_F(BoardReader, WalksFromTheFirstNewArticleAndSetsTheMark)
{
    three();
    EXPECT_EQ(read_board("\r\r\r"), 0);
    const std::string o = out();
    const auto h1 = o.find(header(1, 3, "t1")), h2 = o.find(header(2, 3, "t2")), h3 = o.find(header(3, 3, "t3"));
    ASSERT_NE(h1, std::string::npos) << o;
    EXPECT_LT(h1, h2);
    EXPECT_LT(h2, h3);
    EXPECT_NE(o.find("P0> "), std::string::npos);
    EXPECT_NE(o.find("P1> "), std::string::npos); // at the last article
    EXPECT_GE(bd_mark(&board()), board().last_write);
}

TEST_F(BoardReader, NothingNew)
{
    three();
    bd_set_mark(&board(), board().last_write + 100);
    task().read_mode = 1;
    EXPECT_EQ(read_board(""), 0);
    EXPECT_EQ(out(), "[nonew general]\n");
    EXPECT_EQ(bd_mark(&board()), board().last_write + 100);

    // Normal reading starts at the last article.
    task().read_mode = 0;
    EXPECT_EQ(read_board("q\r"), 0);
    const std::string o = out();
    EXPECT_NE(o.find(header(3, 3, "t3")), std::string::npos) << o;
    EXPECT_EQ(o.find(header(2, 3, "t2")), std::string::npos);
}

TEST_F(BoardReader, ZLeavesWithoutTheMarkAndStopsTheWalk)
{
    three();
    EXPECT_EQ(read_board("\rz\r"), 1);
    EXPECT_EQ(bd_mark(&board()), 0u);
    EXPECT_EQ(read_board("k\r"), 0);
    EXPECT_NE(bd_mark(&board()), 0u);
}

TEST_F(BoardReader, FastReadingShowsEverythingWithoutAPrompt)
{
    three();
    INDEX r = read(2);
    r.deleted = 1;
    ASSERT_EQ(idx_write(&board(), r), 0);
    task().read_mode = -1;
    EXPECT_EQ(read_board(""), 0);
    const std::string o = out();
    EXPECT_NE(o.find(header(1, 3, "t1")), std::string::npos);
    EXPECT_EQ(o.find(header(2, 3, "t2")), std::string::npos);
    EXPECT_NE(o.find(header(3, 3, "t3")), std::string::npos);
    EXPECT_EQ(o.find("P0> "), std::string::npos);
    EXPECT_NE(bd_mark(&board()), 0u);

    // With a range it stops at its end and leaves the mark.
    bd_set_mark(&board(), 0);
    EXPECT_EQ(read_board("", "1-2"), 0);
    EXPECT_EQ(out().find(header(3, 3, "t3")), std::string::npos);
    EXPECT_EQ(bd_mark(&board()), 0u);
}

TEST_F(BoardReader, XShowsALongArticleWithoutPaging)
{
    std::string body = "\n";
    for (int i = 0; i < 30; ++i)
        body += "line " + std::to_string(i) + "\n";
    post("long", body);
    out();
    TASK& t = task();
    t.more_on = 1;
    t.user.more = 1;
    t.user.lines = 5;
    // The first display stops at "-- more --" (q); x shows it whole.
    EXPECT_EQ(read_board("qx\rq\r"), 0);
    const std::string o = out();
    EXPECT_EQ(count(o, "-- more --"), 1u) << o;
    EXPECT_EQ(count(o, "line 29"), 1u);
    EXPECT_EQ(t.user.more, 1);
}

TEST_F(BoardReader, KeysMoveHelpAndRefuse)
{
    three();
    task().user.help_mode = 0;
    EXPECT_EQ(read_board("=\r99\r2\r?\rj\rd\rq\r", "2"), 0);
    std::string o = out();
    EXPECT_EQ(count(o, header(2, 3, "t2")), 2u); // at the start and after "2"
    EXPECT_LT(o.find(header(1, 3, "t1")), o.find(header(3, 3, "t3"))); // '=' then "99"
    EXPECT_NE(o.find("[comhelp]"), std::string::npos);
    EXPECT_NE(o.find("[typequit]"), std::string::npos);
    EXPECT_NE(o.find("[cantdel]"), std::string::npos); // not the last article
    EXPECT_EQ(read(2).deleted, 0);

    // A sigop gets the sigop help and may undelete.
    sigop_on();
    INDEX r = read(2);
    r.deleted = 1;
    ASSERT_EQ(idx_write(&board(), r), 0);
    EXPECT_EQ(read_board("h\ru\rq\r", "2"), 0);
    o = out();
    EXPECT_NE(o.find("[comhelp+sigop]"), std::string::npos);
    EXPECT_NE(o.find("[repair]"), std::string::npos);
    EXPECT_EQ(read(2).deleted, 0);
}

TEST_F(BoardReader, DeleteTheLastArticleFromTheReader)
{
    three();
    EXPECT_EQ(read_board("d\ry\rq\r", "3"), 0);
    EXPECT_NE(out().find("[delete]"), std::string::npos);
    EXPECT_EQ(read(3).deleted, 1);
    EXPECT_EQ(board().end, 2);
}

TEST_F(BoardReader, TitleSearchSkipsWhatDoesNotMatch)
{
    post("apple one", "\na\n");
    post("banana", "\nb\n");
    post("apple two", "\nc\n");
    out();
    EXPECT_EQ(read_board("f\rAPPLE\r\r\rq\r", "1"), 0);
    const std::string o = out();
    EXPECT_EQ(o.find(header(2, 3, "banana")), std::string::npos) << o;
    EXPECT_NE(o.find(header(3, 3, "apple two")), std::string::npos);
    EXPECT_NE(o.find("P2> "), std::string::npos); // a search is set
}

TEST_F(BoardReader, WriteFromTheReaderStaysOnTheNewArticleWithMoveC)
{
    post("t1", "\none\n");
    out();
    sys_def.moveafterwrite = 2;
    EXPECT_EQ(read_board("w\ra\rnew text\r.\rw\r\r\r"), 0);
    const std::string o = out();
    EXPECT_NE(o.find("[write]"), std::string::npos);
    EXPECT_EQ(o.find(header(2, 2, "")), std::string::npos) << o; // not shown
    EXPECT_EQ(board().end, 2);
    EXPECT_EQ(field_view(read(2).title), "Re:t1");
    EXPECT_EQ(text_of(2), "\nnew text\n");
    EXPECT_GE(bd_mark(&board()), read(2).time); // Enter went past the end
}

TEST_F(BoardReader, WriteCommandRefusesControlBytesInTheTitle)
{
    sys_def.bd_titlefirst = 1;
    sys_def.printafterwrite = 1;
    line_->type("bad\x1b[2Jtitle\rgood\ra\rbody\r.\rw\r");
    EXPECT_EQ(bd_write(&board(), nullptr, 1), 0);
    const std::string o = out();
    EXPECT_NE(o.find("[illegal]"), std::string::npos);
    EXPECT_EQ(field_view(read(1).title), "good");
    EXPECT_EQ(text_of(1), "\nbody\n");
    EXPECT_NE(o.find(header(1, 1, "good")), std::string::npos); // printafterwrite

    board().flag.fill(FLAG_READ);
    EXPECT_EQ(bd_write(&board(), nullptr, 1), 1);
    EXPECT_NE(out().find("[denied]"), std::string::npos);
}

TEST_F(BoardReader, EditReplacesTheNewestArticleInPlace)
{
    post("other", "\nfrom hanako\n", 7, "hanako");
    post("mine", "\nold text\n");
    out();
    const std::size_t before = slurp(idx_file()).size();
    EXPECT_EQ(read_board("e\ra\rmore\r.\rw\r\rq\r", "2"), 0);
    const std::string o = out();
    EXPECT_NE(o.find("[edit]"), std::string::npos);
    EXPECT_EQ(board().next, 3);
    EXPECT_EQ(board().end, 2);
    const INDEX r = read(2);
    EXPECT_EQ(r.deleted, 0);
    EXPECT_EQ(r.author, 3);
    EXPECT_EQ(field_view(r.title), "mine");
    EXPECT_EQ(text_of(2), "\nold text\nmore\n");
    const std::string f = slurp(idx_file());
    EXPECT_EQ(f.size(), before + 5);
    EXPECT_EQ(static_cast<uint32_t>(le32(f, 12800 + 4)), r.time);
    EXPECT_EQ(text_of(1), "\nfrom hanako\n");
    EXPECT_EQ(count(o, header(2, 2, "mine")), 2u); // shown again after the edit
}

TEST_F(BoardReader, EditOnlyOnTheOwnNewestLocalArticle)
{
    post("mine", "\na\n");
    post("theirs", "\nb\n", 7, "hanako");
    out();
    EXPECT_EQ(read_board("e\rq\r", "1"), 0); // not the newest
    EXPECT_EQ(read_board("e\rq\r", "2"), 0); // not the caller's
    INDEX r = read(2);
    r.author = 3;
    r.origin_host = 4; // the caller's serial, but from another host
    ASSERT_EQ(idx_write(&board(), r), 0);
    EXPECT_EQ(read_board("e\rq\r", "2"), 0);
    EXPECT_EQ(out().find("[edit]"), std::string::npos);
}

TEST_F(BoardReader, EditGivenUpKeepsTheOriginal)
{
    post("mine", "\nold\n");
    out();
    const std::string before = slurp(idx_file());
    EXPECT_EQ(read_board("e\rq\ry\ry\rq\r", "1"), 0);
    EXPECT_NE(out().find("giveup? "), std::string::npos);
    EXPECT_EQ(slurp(idx_file()), before);
    EXPECT_EQ(board().next, 2);
    EXPECT_EQ(board().end, 1);
}

TEST_F(BoardReader, EditOverTheEditorBudgetKeepsTheOriginal)
{
    post("big", "\n" + std::string(3000, 'x') + "\n");
    out();
    sys_def.edit_size = 1000;
    const std::string before = slurp(idx_file());
    EXPECT_EQ(read_board("e\rq\r", "1"), 0);
    const std::string o = out();
    EXPECT_NE(o.find("[nospace]"), std::string::npos) << o;
    EXPECT_EQ(slurp(idx_file()), before);
    EXPECT_EQ(read(1).deleted, 0);
}

TEST_F(BoardReader, EditWhileAnotherArticleArrivesStoresANewArticle)
{
    post("mine", "\nold\n");
    out();
    // The editor's '!' command stands in for another line posting meanwhile.
    editor_hooks.answer_call = [](std::string_view) {
        TASK& t = *cur_task;
        const USER saved = t.user;
        t.user.serial = 7;
        field_set(t.user.id, "hanako");
        INDEX rec;
        field_set(rec.title, "meanwhile");
        EXPECT_EQ(bd_store_text(&boards[0], rec, "\nother line\n"), 0);
        t.user = saved;
    };
    EXPECT_EQ(read_board("e\r!x\ra\rnew\r.\rw\r\rq\r", "1"), 0);
    EXPECT_EQ(board().next, 4);
    EXPECT_EQ(read(1).deleted, 1);
    EXPECT_EQ(text_of(1), "\nold\n");
    EXPECT_EQ(text_of(2), "\nother line\n");
    EXPECT_EQ(text_of(3), "\nold\nnew\n");
    EXPECT_EQ(field_view(read(3).title), "mine");
    EXPECT_EQ(board().start, 2);
    EXPECT_EQ(board().end, 3);
}

// Another line changes the article while the caller edits it (the editor's
// '!' command stands in for that line): the edit is not saved, the caller
// is told, and the edited text stays in the work file.
void (*meanwhile)() = nullptr;

void edit_while(BoardReader& t, void (*change)())
{
    t.post_mine();
    meanwhile = change;
    editor_hooks.answer_call = [](std::string_view) { meanwhile(); };
    EXPECT_EQ(t.read_board("e\r!x\ra\rmy new line\r.\rw\r\rq\r", "1"), 0);
    const std::string o = t.out();
    EXPECT_NE(o.find("[failed]"), std::string::npos) << o;
    EXPECT_EQ(t.board().next, 2);
    EXPECT_NE(slurp(t.work_file()).find("my new line"), std::string::npos);
}

TEST_F(BoardReader, EditOfAnArticleDeletedMeanwhileIsRefusedAndKeepsTheText)
{
    edit_while(*this, [] {
        INDEX r;
        ASSERT_EQ(idx_read(&boards[0], 1, r), 0);
        r.deleted = 1;
        ASSERT_EQ(idx_write(&boards[0], r), 0);
    });
    EXPECT_EQ(read(1).deleted, 1);
    EXPECT_EQ(text_of(1), "\nold\n");
}

TEST_F(BoardReader, SecondOfTwoEditsOfOneArticleIsRefusedAndKeepsTheText)
{
    edit_while(*this, [] {
        INDEX old;
        ASSERT_EQ(idx_read(&boards[0], 1, old), 0);
        INDEX rec;
        field_set(rec.title, "theirs");
        EXPECT_EQ(bd_save_edit(&boards[0], old, rec, "\ntheir edit\n"), edit_saved);
    });
    EXPECT_EQ(read(1).deleted, 0);
    EXPECT_EQ(text_of(1), "\ntheir edit\n");
}

} // namespace
} // namespace kavo::test
