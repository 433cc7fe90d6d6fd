// Boards: storing articles into the index files and board.dat, two lines
// posting at once, damaged index files, the first new article, list lines,
// deleting and undeleting with the range repair, the start-up load, board
// creation and the slots of an mnotes board before its kind is there.
#include "tests/messages/board/board_fixture.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace kavo::test {
namespace {

using BoardArea = BoardTest;

TEST_F(BoardArea, StoreWritesRecordTextTimeWordAndBoardRecord)
{
    EXPECT_EQ(post("first", "\nhello\n"), 1);
    EXPECT_EQ(post("second", "\nworld\n", 7, "hanako"), 2);

    EXPECT_EQ(board().start, 1);
    EXPECT_EQ(board().end, 2);
    EXPECT_EQ(board().next, 3);
    const uint32_t writes = task().user.write_count;
    EXPECT_EQ(writes, 2u);

    const std::string f = slurp(idx_file());
    ASSERT_EQ(f.size(), 13200u + 7 + 7);
    const INDEX r1 = record_at(f, 0);
    EXPECT_EQ(r1.number, 1);
    EXPECT_EQ(r1.text_offset, 13200);
    EXPECT_EQ(r1.text_length, 7);
    EXPECT_EQ(r1.author, 3);
    EXPECT_EQ(r1.deleted, 0);
    EXPECT_EQ(r1.origin_host, 0);
    EXPECT_EQ(r1.time, r1.time2);
    EXPECT_EQ(field_view(r1.title), "first");
    EXPECT_EQ(field_view(r1.author_id), "taro");
    EXPECT_EQ(static_cast<uint32_t>(le32(f, 12800)), r1.time);
    const INDEX r2 = record_at(f, 1);
    EXPECT_EQ(r2.text_offset, 13207);
    EXPECT_EQ(r2.author, 7);
    EXPECT_EQ(f.substr(13200), "\nhello\n\nworld\n");
    EXPECT_EQ(board().last_write, r2.time);

    // board.dat holds the record at index*256.
    const std::string dat = slurp("bbsdata/board.dat");
    ASSERT_EQ(dat.size(), 256u);
    BDATA back;
    bdata_decode(std::span<const uint8_t, bdata_size>(reinterpret_cast<const uint8_t*>(dat.data()), bdata_size), back);
    EXPECT_EQ(back.end, 2);
    EXPECT_EQ(back.next, 3);
    EXPECT_EQ(field_view(back.name), "general");
}

TEST_F(BoardArea, StoreCrossesIntoTheNextIndexFile)
{
    board().first_stored = 1;
    board().next = 100;
    EXPECT_EQ(post("a", "\nx\n"), 100);
    EXPECT_EQ(post("b", "\ny\n"), 101);
    EXPECT_EQ(record_at(slurp(idx_file(0)), 99).number, 100);
    EXPECT_EQ(record_at(slurp(idx_file(1)), 0).number, 101);
    EXPECT_EQ(text_of(101), "\ny\n");
    EXPECT_EQ(board().start, 100);
    EXPECT_EQ(board().end, 101);
}

TEST_F(BoardArea, TwoLinesPostingAtOnceGetDistinctNumbersAndLoseNothing)
{
    constexpr int per_line = 25;
    auto poster = [&](int serial, char tag) {
        TASK t;
        t.in_use = 1;
        t.user.serial = static_cast<int16_t>(serial);
        field_set(t.user.id, std::string("u") + tag);
        cur_task = &t;
        for (int i = 0; i < per_line; ++i) {
            INDEX rec;
            const std::string body = std::string("\n") + tag + std::to_string(i) + "\n";
            field_set(rec.title, body.substr(1, body.size() - 2));
            EXPECT_EQ(bd_store_text(&board(), rec, body), 0);
        }
        cur_task = nullptr;
    };
    std::thread a(poster, 11, 'a');
    std::thread b(poster, 12, 'b');
    a.join();
    b.join();

    EXPECT_EQ(board().next, 2 * per_line + 1);
    EXPECT_EQ(board().end, 2 * per_line);
    std::set<std::string> seen;
    for (int32_t n = 1; n <= 2 * per_line; ++n) {
        const INDEX r = read(n);
        const std::string body = text_of(n);
        EXPECT_EQ(body, "\n" + std::string(field_view(r.title)) + "\n") << n;
        EXPECT_EQ(body[1] == 'a' ? 11 : 12, r.author) << n;
        seen.insert(body);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(2 * per_line));
}

TEST_F(BoardArea, DamagedIndexFileRefusesTheStoreAndKeepsTheFile)
{
    post("one", "\none\n");
    // The file is cut inside its record table.
    std::string f = slurp(idx_file());
    f.resize(600);
    spit(idx_file(), f);
    INDEX rec;
    field_set(rec.title, "two");
    EXPECT_EQ(bd_store_text(&board(), rec, "\ntwo\n"), 1);
    EXPECT_EQ(board().next, 2);
    EXPECT_EQ(board().end, 1);
    EXPECT_EQ(slurp(idx_file()), f);

    // Listing and reading over it end quietly: the record still reads, its
    // text is gone.
    out();
    bd_list(&board(), nullptr);
    EXPECT_EQ(read_board("q\r"), 0);
    EXPECT_NE(out().find("[failed]"), std::string::npos);
}

TEST_F(BoardArea, StaleNextMovesPastStoredArticlesAndNeverOverwritesOne)
{
    post("one", "\none\n");
    post("two", "\ntwo\n");
    // A board record that lags behind its files: a crash came between the
    // article and board.dat.
    board().next = 2;
    board().end = 1;
    INDEX rec;
    EXPECT_EQ(bd_store_text(&board(), rec, "\nthree\n"), store_done);
    EXPECT_EQ(rec.number, 3);
    EXPECT_EQ(board().next, 4);
    EXPECT_EQ(board().end, 3);
    EXPECT_EQ(text_of(2), "\ntwo\n");
    EXPECT_EQ(text_of(3), "\nthree\n");
}

TEST_F(BoardArea, FirstNewArticleByMark)
{
    EXPECT_EQ(bd_first_new(&board(), 0), 1); // no article: next
    for (int i = 0; i < 3; ++i)
        post("t", "\nx\n");
    // Give the articles distinct times through their records.
    for (int32_t n = 1; n <= 3; ++n) {
        INDEX r = read(n);
        r.time = 1000u * static_cast<uint32_t>(n);
        ASSERT_EQ(idx_write(&board(), r), 0);
    }
    board().last_write = 3000;
    struct Case {
        uint32_t mark;
        int32_t first;
    } cases[] = {{0, 1}, {999, 1}, {1000, 2}, {1500, 2}, {2999, 3}, {3000, 4}, {5000, 4}};
    for (const Case& c : cases)
        EXPECT_EQ(bd_first_new(&board(), c.mark), c.first) << c.mark;

    // A lost index file is passed over.
    fs::remove(idx_file());
    EXPECT_EQ(bd_first_new(&board(), 10), 1);
}

TEST_F(BoardArea, WelcomeShowsRangeAndFirstNew)
{
    bd_welcome(&board());
    std::string o = out();
    EXPECT_NE(o.find("[infono General|general]"), std::string::npos) << o;
    EXPECT_EQ(o.find("[new"), std::string::npos);
    EXPECT_TRUE(fs::exists("board/general/B01_WELC.TXT"));

    post("a", "\nx\n");
    post("b", "\ny\n");
    bd_welcome(&board());
    o = out();
    EXPECT_NE(o.find("[info General|general|1|2]"), std::string::npos) << o;
    EXPECT_NE(o.find("[new 1]"), std::string::npos) << o;

    // A mark later than the last write: nothing new.
    bd_set_mark(&board(), board().last_write + 5);
    bd_welcome(&board());
    EXPECT_EQ(out().find("[new"), std::string::npos);
}

TEST_F(BoardArea, ListLineColumns)
{
    INDEX r;
    r.number = 42;
    r.time = 1;
    field_set(r.author_id, "taro");
    field_set(r.title, "abcdefghijklmnopqrstuvwxyz0123456789");
    const std::string date(time_format(1, 3));
    EXPECT_EQ(bd_list_text(r, true, 80), ">  42 " + date + " taro       abcdefghijklmnopqrstuvwxyz0123456789\n");
    EXPECT_EQ(bd_list_text(r, false, 40), "   42 " + date + " taro       abcdefghijklm\n");
    EXPECT_EQ(bd_list_text(r, false, 30), "   42 " + date + " taro       abcdefghij\n");
    EXPECT_EQ(bd_list_text(r, false, 0), "   42 " + date + " taro       abcdefghij\n");

    // An article from another host: "@" after the ID and the origin's date.
    r.origin_host = 5;
    r.time2 = 86400u * 400;
    r.deleted = 1;
    const std::string odate(time_format(86400u * 400, 3));
    EXPECT_EQ(bd_list_text(r, false, 80).substr(0, 18 + odate.size()), "   42*" + odate + " taro@      ");

    // A title cut never splits a double-byte character.
    field_set(r.title, "abcdefghi\x82\xa0\x82\xa0");
    EXPECT_EQ(bd_list_text(r, false, 30).substr(bd_list_text(r, false, 30).size() - 10), "abcdefghi\n");
}

TEST_F(BoardArea, ListAndSearchPrintWhatTheCallerMaySee)
{
    bd_list(&board(), nullptr);
    EXPECT_NE(out().find("[infono General|general]"), std::string::npos);
    post("apple pie", "\nx\n");
    post("banana", "\ny\n", 7, "hanako");
    post("apple tart", "\nz\n");
    INDEX r = read(2);
    r.deleted = 1;
    ASSERT_EQ(idx_write(&board(), r), 0);

    bd_list(&board(), nullptr);
    std::string o = out();
    EXPECT_LT(o.find("   3 "), o.find("   1 ")); // last down to first
    EXPECT_EQ(o.find("   2 "), std::string::npos); // deleted: not for callers
    bd_list(&board(), "1-3");
    o = out();
    EXPECT_LT(o.find("   1 "), o.find("   3 "));

    line_->type("APPLE\r\r");
    bd_search(&board(), nullptr);
    o = out();
    EXPECT_NE(o.find("apple tart"), std::string::npos);
    EXPECT_NE(o.find("apple pie"), std::string::npos);
    EXPECT_NE(o.find("2 article(s) found."), std::string::npos) << o;
}

TEST_F(BoardArea, DeleteRepairsTheRange)
{
    post("a", "\na\n");
    out();
    // Deleting the only article: end 0, start after it.
    INDEX r = read(1);
    line_->type("y\r");
    EXPECT_EQ(bd_delete(&board(), 1, r), 0);
    EXPECT_NE(out().find("[delete]"), std::string::npos);
    EXPECT_EQ(board().end, 0);
    EXPECT_EQ(board().start, 2);
    EXPECT_EQ(read(1).deleted, 1);

    // Undeleting it while nothing is visible makes it the whole range.
    sigop_on();
    EXPECT_EQ(bd_undelete(&board(), 1, r), 0);
    EXPECT_EQ(board().start, 1);
    EXPECT_EQ(board().end, 1);
    sysop(false);
    task().login_level = 2;

    post("b", "\nb\n");
    post("c", "\nc\n");
    // The last article: end moves back; the first: start moves on.
    r = read(3);
    line_->type("y\r");
    EXPECT_EQ(bd_delete(&board(), 3, r), 0);
    EXPECT_EQ(board().end, 2);
    r = read(1);
    line_->type("y\r");
    EXPECT_EQ(bd_delete(&board(), 1, r), 0);
    EXPECT_EQ(board().start, 2);

    // Undeleting an article older than start makes it the new start.
    sigop_on();
    r = read(1);
    EXPECT_EQ(bd_undelete(&board(), 1, r), 0);
    EXPECT_EQ(board().start, 1);
    r = read(1);
    EXPECT_EQ(bd_undelete(&board(), 1, r), 1);
    EXPECT_NE(out().find("[exists]"), std::string::npos);
}

TEST_F(BoardArea, DeleteNeedsTheAuthorOnThisHostOrASigop)
{
    post("mine", "\na\n");
    post("theirs", "\nb\n", 7, "hanako");
    post("remote", "\nc\n");
    INDEX remote = read(3);
    remote.origin_host = 9; // same serial, another host: not the caller's
    ASSERT_EQ(idx_write(&board(), remote), 0);
    out();

    INDEX r = read(2);
    EXPECT_EQ(bd_delete(&board(), 2, r), 1);
    r = read(3);
    EXPECT_EQ(bd_delete(&board(), 3, r), 1);
    EXPECT_EQ(read(2).deleted, 0);
    EXPECT_EQ(read(3).deleted, 0);

    task().login_level = 0; // a guest
    task().user.level = 0;
    r = read(1);
    EXPECT_EQ(bd_delete(&board(), 1, r), 1);
    std::string o = out();
    EXPECT_EQ(o.find("delete?"), std::string::npos);

    task().login_level = 2;
    task().user.level = 2;
    r = read(1);
    line_->type("n\r");
    EXPECT_EQ(bd_delete(&board(), 1, r), 1);
    EXPECT_EQ(read(1).deleted, 0);
}

TEST_F(BoardArea, ShowToFileAppendsHeaderWithCrLfAndText)
{
    post("title", "\nline1\nline2\n");
    out();
    const INDEX r = read(1);
    const std::string file = (dir_ / "saved.txt").string();
    EXPECT_EQ(bd_show(&board(), r, file.c_str()), 0);
    const std::string header = "[header General|general|1|1|title|13||taro|Taro]\r\n";
    EXPECT_EQ(slurp(file), header + "\nline1\nline2\n");
    EXPECT_NE(out().find("[saved " + std::to_string(header.size() + 13) + "]"), std::string::npos);
    EXPECT_EQ(bd_show(&board(), r, file.c_str()), 0);
    EXPECT_EQ(slurp(file).size(), 2 * (header.size() + 13));

    // A record whose text lies past the end of the file.
    INDEX bad = r;
    bad.text_length = 100000;
    EXPECT_EQ(bd_show(&board(), bad, nullptr), 1);
    EXPECT_NE(out().find("[failed]"), std::string::npos);
}

TEST_F(BoardArea, ReadingListNeedsALogin)
{
    EXPECT_EQ(bd_dellist(&board(), nullptr), 0);
    EXPECT_EQ(int{task().user.board_skip[0]}, 1);
    bd_addlist(&board(), nullptr);
    EXPECT_EQ(int{task().user.board_skip[0]}, 0);
    EXPECT_NE(out().find("[dellist]\n[addlist]"), std::string::npos);
    task().login_level = 0;
    bd_dellist(&board(), nullptr);
    EXPECT_EQ(int{task().user.board_skip[0]}, 0);
    EXPECT_NE(out().find("[denied]"), std::string::npos);
}

TEST_F(BoardArea, StartupLoadForcesFieldsAndRebuildsRanges)
{
    post("a", "\na\n");
    post("b", "\nb\n");
    post("c", "\nc\n");
    INDEX r = read(1);
    r.deleted = 1;
    ASSERT_EQ(idx_write(&board(), r), 0);
    // board.dat with two records: the first with a stale range, the second
    // an mnotes board.
    BDATA first = board();
    first.start = 1;
    first.end = 1;
    first.serial = 77;
    first.kind = 0;
    BDATA second = boards[1];
    second.empty = 0;
    second.mnotes = 1;
    std::array<BDATA, 2> table{first, second};
    ASSERT_EQ(area_file_write_all("bbsdata/board.dat", table), 0);
    boards.fill(BDATA{});

    bd_init(&dirs[DIR_BOARD]);
    EXPECT_EQ(boards[0].serial, 1);
    EXPECT_EQ(boards[0].kind, AREA_BOARD);
    EXPECT_EQ(boards[0].start, 2);
    EXPECT_EQ(boards[0].end, 3);
    EXPECT_EQ(boards[0].read, bd_read);
    EXPECT_EQ(boards[0].labels, &board_labels);
    EXPECT_EQ(boards[5].empty, 1);
    EXPECT_EQ(boards[5].index, 5);
    EXPECT_EQ(dirs[DIR_BOARD].add, bd_cat_add);

    // Until the mnotes kind is there, an mnotes board does not pretend.
    out();
    EXPECT_EQ(boards[1].read(&boards[1], nullptr), 0);
    boards[1].list(&boards[1], nullptr);
    EXPECT_EQ(boards[1].write(&boards[1], nullptr, 1), 0);
    EXPECT_EQ(out(), "[typeoff]\n[typeoff]\n[typeoff]\n");
    EXPECT_EQ(boards[1].save, bd_save);
    EXPECT_EQ(boards[1].del, bd_dellist);
}

namespace {
int reader_in_use(BDATA*, const char*)
{
    return 0;
}
} // namespace

// Other lines read a board's slots while it is saved after each stored
// article: a save rewrites them only when the board changed its kind.
TEST_F(BoardArea, SaveLeavesTheSlotsOfAnUnchangedKind)
{
    BDATA& notes = boards[1];
    notes.empty = 0;
    notes.mnotes = 1;
    bd_set_methods(&notes);
    notes.read = reader_in_use; // stands for the slot another line is about to call
    ASSERT_EQ(bd_save(&notes), 0);
    EXPECT_EQ(notes.read, reader_in_use);
    notes.mnotes = 0;
    ASSERT_EQ(bd_save(&notes), 0);
    EXPECT_EQ(notes.read, bd_read);
    ASSERT_EQ(bd_save(&notes), 0);
    EXPECT_EQ(notes.read, bd_read);
}

TEST_F(BoardArea, SysopCreatesABoard)
{
    for (int i = 1; i < board_count; ++i)
        boards[static_cast<std::size_t>(i)].empty = 0;
    boards[4].empty = 1;
    EXPECT_EQ(bd_cat_add(&dirs[DIR_BOARD], nullptr), 1); // not a sysop

    sigop_on();
    static BDATA* edited = nullptr;
    area_hooks.area_modify_new = [](BDATA* slot, const BDATA& fresh) {
        edited = slot;
        // The record stays free while the dialog runs.
        EXPECT_EQ(slot->empty, 1);
        *slot = fresh;
        field_set(slot->name, "newone");
        slot->save(slot);
        return 0;
    };
    line_->type("y\ry\r");
    EXPECT_EQ(bd_cat_add(&dirs[DIR_BOARD], nullptr), 0);
    EXPECT_EQ(edited, &boards[4]);
    EXPECT_EQ(boards[4].empty, 0);
    EXPECT_EQ(boards[4].mnotes, 1);
    EXPECT_EQ(boards[4].next, 1);
    EXPECT_EQ(slurp("bbsdata/board.dat").size(), 5u * 256);

    // No free record left.
    out();
    line_->type("y\r");
    EXPECT_EQ(bd_cat_add(&dirs[DIR_BOARD], nullptr), 0);
    EXPECT_NE(out().find("Can't create board any more."), std::string::npos);

    // A dialog that ends without storing leaves the record free.
    boards[4].empty = 1;
    area_hooks.area_modify_new = [](BDATA*, const BDATA&) { return 1; };
    line_->type("y\rn\r");
    EXPECT_EQ(bd_cat_add(&dirs[DIR_BOARD], nullptr), 0);
    EXPECT_EQ(boards[4].empty, 1);
}

} // namespace
} // namespace kavo::test
