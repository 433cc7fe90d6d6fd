// Tests of the sysop's area modify dialog and area display: the walk
// through the empty fields of a new area, quitting, names, numbers,
// groups, flags and ISH codes, the mailbox and errors areas, writing back
// through the save slot (checked against what other lines changed while the
// sysop typed), and a board created from its category.
#include "areas/tree/area_modify.h"

#include "areas/tree/session_services.h"
#include "areas/users/user_file.h"
#include "tests/core/other_line.h"
#include "tests/messages/board/board_fixture.h"

#include <gtest/gtest.h>

namespace kavo::test {
namespace {

// Types a sysop's keys into area_modify and the functions that open it, then compares the printed
// dialog, the area in the global tables and the record in bbsdata/. The helpers turn table entries
// into areas the dialog accepts, with the save slot it writes through. area_modify gives 0 when
// the area was written and 1 when the dialog ended without writing. For changes made meanwhile, an
// OtherLine does its work while the dialog waits for a delayed key.
class AreaModify : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        saved_links_ = user_links;
        saved_services_ = session_services;
        const std::pair<int, const char*> tags[] = {
            {41, "[typewrite]\n"}, {44, "[denied]\n"},   {111, "[illegal]\n"},
            {113, "[notchange]\n"}, {147, "[nosuch]\n"}, {150, "quit? "},
            {151, "[endisw]\n"},   {188, "[name_illegal]\n"}, {303, "delete? "},
            {447, "[changedmeanwhile]\n"},
        };
        // Short tags replace the real message texts, so the output can be searched and counted
        // whatever the wording.
        for (const auto& [n, text] : tags)
            messages[static_cast<std::size_t>(n)] = text;
        sigop_on();
    }
    void TearDown() override
    {
        user_links = saved_links_;
        session_services = saved_services_;
        BoardTest::TearDown();
    }

    // Runs the dialog on typed keys; a drop (script used up) is a failure.
    int modify(BDATA& a, std::string_view keys)
    {
        line_->type(keys);
        try {
            return area_modify(&a);
        } catch (const SessionDrop&) {
            ADD_FAILURE() << "dropped; output: " << out();
            // Neither of the dialog's own results, so the caller's comparison fails as well.
            return -1;
        }
    }

    BDATA& directory(int i)
    {
        BDATA& d = dirs[static_cast<std::size_t>(i)];
        // Wiping the record empties name, title, directory and flags, the fields a new area is
        // asked for.
        area_clear(d);
        d.index = static_cast<int16_t>(i);
        d.serial = static_cast<int16_t>(i + 1);
        d.kind = AREA_DIR;
        d.node = static_cast<uint8_t>(i);
        d.empty = 0;
        // Gives the record its functions, among them the save slot that the w key ends in; it has
        // to follow the clearing.
        dir_set_slots(d);
        return d;
    }
    BDATA& system_area(int i, int16_t serial)
    {
        BDATA& a = sysareas[static_cast<std::size_t>(i)];
        area_clear(a);
        a.index = static_cast<int16_t>(i);
        a.serial = serial;
        a.kind = AREA_SYSTEM;
        a.node = static_cast<uint8_t>(node_first_sysarea + i);
        a.empty = 0;
        area_set_typeoff_slots(a);
        // The slots set just before are general ones. The save function and the label table decide
        // which file is written and which fields the dialog knows.
        a.save = system_save;
        a.labels = &system_labels;
        // These fields and the right for level 9 are filled so that the dialog starts at its
        // prompt. An empty one would be asked for first and take the test's keys.
        field_set(a.name, "sys");
        field_set(a.title, "System");
        field_set(a.directory, ".");
        a.flag[9] = FLAG_WRITE;
        return a;
    }
    static std::size_t count(const std::string& s, std::string_view what)
    {
        std::size_t n = 0;
        for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
            ++n;
        return n;
    }
    static BDATA stored(const char* file, int index)
    {
        // One table size serves the board, directory and system files alike.
        std::array<BDATA, board_count> table{};
        // The number of records read must exceed the index, or the result would be an untouched
        // default record.
        EXPECT_GT(area_file_read(std::string("bbsdata/") + file, table), index);
        return table[static_cast<std::size_t>(index)];
    }

    UserLinks saved_links_;
    SessionServices saved_services_;
};

TEST_F(AreaModify, NewDirectoryWalksThroughItsEmptyFieldsAndIsWritten)
{
    BDATA& d = directory(5);
    // Name, title, directory and a yes to making it, then nine levels from Guest to Level8. All of
    // this is asked unprompted; only the w answers the dialog's own prompt.
    const int rc = modify(d, "News\rLocal news\rnews\ry\r"
                             "1\r2\r2\r2\r2\r2\r2\r2\r3\r"
                             "w\r");
    const std::string o = out();
    EXPECT_EQ(rc, 0) << o;
    // Name, title, directory and the flags come before the first prompt.
    EXPECT_EQ(o.find("Name            : "), 0u);
    EXPECT_LT(o.find("Title           : "), o.find("Directory       : "));
    EXPECT_LT(o.find("Succeeded making directory."), o.find("Guest : "));
    EXPECT_LT(o.find("Level8: "), o.find("[modify(news)]"));
    EXPECT_TRUE(fs::is_directory("news"));
    EXPECT_EQ(field_view(d.name), "news"); // folded
    EXPECT_EQ(field_view(d.title), "Local news");
    EXPECT_EQ(field_view(d.directory), "news");
    // Ten flags from nine answers: level 9 is not asked and gets the highest right on offer, here
    // 3.
    EXPECT_EQ(d.flag, (std::array<int16_t, 10>{1, 2, 2, 2, 2, 2, 2, 2, 3, 3}));
    EXPECT_EQ(d.save, dir_save);
    const BDATA on_disk = stored(dir_file, 5);
    EXPECT_TRUE(bdata_same_stored(on_disk, d));
}

TEST_F(AreaModify, ExistingDirectoryAndOneThatCannotBeMade)
{
    BDATA& d = directory(5);
    field_set(d.name, "n");
    field_set(d.title, "t");
    field_set(d.directory, "old");
    d.flag[9] = FLAG_WRITE;
    fs::create_directory("there");
    // A plain file cannot have a directory below it, which makes "afile/sub" fail for certain.
    spit("afile", "x");
    // "afile/sub" cannot be made: asked again; a no asks again too.
    EXPECT_EQ(modify(d, "d\r\x15" "afile/sub\ry\r\x15" "nowhere\rn\r\x15there\rw\r"), 0);
    const std::string o = out();
    EXPECT_NE(o.find("Can't make directory."), std::string::npos);
    EXPECT_NE(o.find("Succeeded changing directory."), std::string::npos);
    EXPECT_EQ(count(o, "Make directory"), 2u);
    EXPECT_FALSE(fs::exists("nowhere"));
    EXPECT_EQ(field_view(d.directory), "there");

    // Cancelling the directory question ends the dialog unwritten.
    EXPECT_EQ(modify(d, "d\r\x03"), 1);
    EXPECT_EQ(field_view(d.directory), "there");
}

TEST_F(AreaModify, QuitWithoutAndAfterChanges)
{
    EXPECT_EQ(modify(board(), "q\r"), 1);
    EXPECT_NE(out().find("[notchange]"), std::string::npos);
    EXPECT_FALSE(fs::exists("bbsdata/board.dat"));

    // The first q is answered with n and the dialog goes on; the second ends it. The edited title
    // was only in the dialog's copy, so the board keeps "General".
    EXPECT_EQ(modify(board(), "t\r\x15Other\rq\rn\rq\ry\r"), 1);
    const std::string o = out();
    EXPECT_EQ(count(o, "quit? "), 2u);
    EXPECT_EQ(count(o, "[endisw]"), 1u);
    EXPECT_NE(o.find("[notchange]"), std::string::npos);
    EXPECT_EQ(field_view(board().title), "General");
    EXPECT_FALSE(fs::exists("bbsdata/board.dat"));
}

TEST_F(AreaModify, NamesAreFoldedAndStayOnePathComponent)
{
    // Split for the same reason as above: "\x15a" would be read as one escape. The slash would
    // make two path components of the name.
    const int rc = modify(board(), "n\r\x15" "a/b\r"          // refused
                                   "n\r\x15GENERAL\r"        // folds to the same name
                                   "t\r\r"                   // same title: unchanged
                                   "n\r\x15\x82\x62hat\r"    // full-width C folds
                                   "w\r");
    const std::string o = out();
    EXPECT_EQ(rc, 0) << o;
    EXPECT_EQ(count(o, "[name_illegal]"), 1u);
    EXPECT_EQ(count(o, "[notchange]"), 1u);
    // The prompt comes once at the start and once after each of the three entries that leave the
    // name as it was. Only the last one changes it.
    EXPECT_EQ(count(o, "[modify(general)]"), 4u);
    EXPECT_NE(o.find("[modify(chat)]"), std::string::npos);
    EXPECT_EQ(field_view(board().name), "chat");
    EXPECT_EQ(field_view(stored(board_file, 0).name), "chat");
}

TEST_F(AreaModify, NumbersKeepTheirValueOnBadInputAndCancelEndsUnwritten)
{
    // Neither letters nor a negative number are taken; 12 is, and l shows it. The ^C in the next
    // field then throws the 12 away with the rest.
    EXPECT_EQ(modify(board(), "s\rabc\rs\r-5\rs\r12\rl\re\r\x03"), 1);
    const std::string o = out();
    EXPECT_NE(o.find("Start           : 1\n"), std::string::npos);
    EXPECT_NE(o.find("Start           : 12\n"), std::string::npos); // the display of l
    EXPECT_EQ(board().start, 1);
    EXPECT_FALSE(fs::exists("bbsdata/board.dat"));

    // 9999999999 does not fit into 32 bits (the largest value is 2147483647), so end keeps its 0
    // while the valid 77 is written.
    EXPECT_EQ(modify(board(), "x\r77\re\r9999999999\rw\r"), 0);
    EXPECT_EQ(board().next, 77);
    EXPECT_EQ(board().end, 0);
    EXPECT_EQ(stored(board_file, 0).next, 77);
}

TEST_F(AreaModify, GroupsMnotesAndUnknownKeys)
{
    // 0 stands for a group that does not exist.
    session_services.group_find = [](std::string_view n) { return n == "staff" ? 5 : 0; };
    session_services.group_name = [](int g) -> const char* { return g == 5 ? "staff" : nullptr; };
    BDATA& b = board();
    // Different numbers in the three fields, so a value changed or kept in the wrong one would
    // show.
    b.readonly_group = 2;
    b.createnote_group = 3;
    b.sigop_group = 4;
    // An unknown group asks whether to clear the field: y sets 0, n keeps 3. The C shows that
    // capitals work as keys, and "maybe" is refused before "yes" sets mnotes to 1.
    const int rc = modify(b, "g\rstaff\r"        // found
                             "r\rnobody\ry\r"    // no such group, cleared
                             "C\rnobody\rn\r"    // no such group, kept
                             "o\r\r"             // empty: unchanged
                             "m\rmaybe\rm\ryes\r"
                             "z\r\r"
                             "w\r");
    const std::string o = out();
    EXPECT_EQ(rc, 0) << o;
    EXPECT_NE(o.find("read/write Group:  ---\n"), std::string::npos);
    EXPECT_NE(o.find("read/write Group: staff\n"), std::string::npos);
    EXPECT_EQ(count(o, "[nosuch]"), 2u);
    EXPECT_EQ(count(o, "[illegal]"), 1u);
    EXPECT_EQ(count(o, "[typewrite]"), 2u);
    EXPECT_EQ(b.rw_group, 5);
    EXPECT_EQ(b.readonly_group, 0);
    EXPECT_EQ(b.createnote_group, 3);
    EXPECT_EQ(b.sigop_group, 4);
    EXPECT_EQ(b.mnotes, 1);

    // A cancelled group question leaves the field and the dialog goes on
    // (^C drops the keys typed ahead, so the next ones come later).
    line_->type("w\r", 5);
    EXPECT_EQ(modify(b, "g\r\x03"), 0);
    // Cancelling here ends only the question: the delayed w is still obeyed and the dialog returns
    // 0.
    EXPECT_EQ(b.rw_group, 5);
}

TEST_F(AreaModify, FlagEditorAsksAgainAndCancelsWhole)
{
    std::array<int16_t, 10> f{};
    f.fill(2);
    // x is no number and 4 is not on offer when the second argument is 0, so Guest is asked three
    // times before the 0 is taken. Eight more answers follow, and level 9 becomes 3.
    line_->type("x\r4\r0\r1\r1\r1\r1\r1\r1\r2\r3\r");
    EXPECT_EQ(area_edit_levels(f, 0), 0);
    EXPECT_EQ(f, (std::array<int16_t, 10>{0, 1, 1, 1, 1, 1, 1, 2, 3, 3}));
    const std::string o = out();
    EXPECT_EQ(o.find("0:Hidden  1:List only  2:Read  3:Write\n"), 0u);
    EXPECT_EQ(count(o, "Guest : "), 3u);

    // With the second argument 1, making notes is on offer, and level 9 becomes 4 without being
    // asked.
    line_->type("4\r4\r4\r4\r4\r4\r4\r4\r4\r");
    EXPECT_EQ(area_edit_levels(f, 1), 0);
    EXPECT_EQ(f[9], FLAG_NOTE);
    EXPECT_NE(out().find("3:Write  4:Make Note\n"), std::string::npos);

    const auto before = f;
    // Two levels are answered before the ^C; neither may reach the array.
    line_->type("1\r2\r\x03");
    EXPECT_EQ(area_edit_levels(f, 0), 1);
    EXPECT_EQ(f, before);

    // A level 9 without access opens the editor first; giving it up there
    // ends the dialog instead of asking again.
    board().flag[9] = FLAG_HIDDEN;
    EXPECT_EQ(modify(board(), "\x03"), 1);
    EXPECT_EQ(board().flag[9], FLAG_HIDDEN);
}

TEST_F(AreaModify, IshCodes)
{
    const char* lab = "Ish mode        : ";
    line_->type("16\r");
    EXPECT_EQ(area_edit_ish_os(lab, 48), 16);
    EXPECT_EQ(out(), "0:MS-DOS 16:CP/M,MSX-DOS 32:OS-9 48:UNIX 64:Mac 254:other OS 255:all OS\n"
                     "Ish mode        : 48 UNIX\n"
                     "                : 16\n");
    // 17 is not among the listed codes, so the old 48 is returned.
    line_->type("17\r");
    EXPECT_EQ(area_edit_ish_os(lab, 48), 48);
    EXPECT_NE(out().find("[notchange]"), std::string::npos);
    // Without a label the function only prints the name of the code and asks nothing, so no keys
    // are typed for it.
    EXPECT_EQ(area_edit_ish_os(nullptr, 255), 0);
    EXPECT_EQ(out(), "all OS\n");
}

TEST_F(AreaModify, MailboxAutoDeleteIsLoweredTo100)
{
    BDATA& mbox = system_area(2, 3);
    mbox.auto_delete = 120;
    // Enter alone accepts the field as it stands, and even that brings 120 down to 100.
    EXPECT_EQ(modify(mbox, "a\r\rw\r"), 0);
    EXPECT_NE(out().find("Auto delete     : 100 (100 mail)\n"), std::string::npos);
    EXPECT_EQ(mbox.auto_delete, 100);
    EXPECT_EQ(stored(system_file, 2).auto_delete, 100);

    // Other system areas have no such field.
    BDATA& user = system_area(0, 1);
    user.auto_delete = 7;
    // The key is passed over in silence: no field is shown, and it is not treated as an unknown
    // key either.
    EXPECT_EQ(modify(user, "a\rq\r"), 1);
    const std::string o = out();
    EXPECT_EQ(o.find("Auto delete"), std::string::npos);
    EXPECT_EQ(o.find("[typewrite]"), std::string::npos);
}

TEST_F(AreaModify, ErrorsAreaDirectoryCannotBeChanged)
{
    // The helper names every system area "sys", so it is the area's number and not its name that
    // locks the directory.
    BDATA& errors = system_area(7, 8);
    field_set(errors.directory, ""); // even empty, it is never asked for
    EXPECT_EQ(modify(errors, "d\rq\r"), 1);
    const std::string o = out();
    EXPECT_NE(o.find("[denied]"), std::string::npos);
    EXPECT_EQ(o.find("Directory       : "), std::string::npos);
}

TEST_F(AreaModify, DirectoryDialogIgnoresKeysItHasNoFieldFor)
{
    BDATA& d = directory(6);
    field_set(d.name, "misc");
    field_set(d.title, "Misc");
    field_set(d.directory, ".");
    d.flag[9] = FLAG_WRITE;
    // Eight keys for fields of other kinds of area, then q. The prompt comes before each of the
    // nine and nothing else is printed, unlike the hint an unknown key such as z brings.
    EXPECT_EQ(modify(d, "s\re\rx\ri\rm\ra\rc\ro\rq\r"), 1);
    const std::string o = out();
    EXPECT_EQ(count(o, "[modify(misc)]"), 9u);
    EXPECT_EQ(o.find(" : "), std::string::npos);
    EXPECT_EQ(o.find("[typewrite]"), std::string::npos);
}

TEST_F(AreaModify, ShowPrintsTheFieldsOfTheLabelTable)
{
    BDATA& b = board();
    // The rights 0 to 3 appear as -, L, R and W below their levels.
    b.flag = {0, 1, 2, 3, 3, 3, 3, 3, 3, 3};
    b.auto_delete = 30;
    EXPECT_EQ(area_show(&b), 0);
    EXPECT_EQ(out(), "serial          : 1\n"
                     "Mnotes          : NO\n"
                     "Name            : general\n"
                     "Title           : General\n"
                     "Directory       : board/general\n"
                     "Flag            : 0 1 2 3 4 5 6 7 8 9\n"
                     "                  - L R W W W W W W W\n"
                     "Start           : 1\n"
                     "End             : 0\n"
                     "neXt            : 1\n"
                     "read/write Group:  ---\n"
                     "Readonly group  :  ---\n"
                     "Createnote group:  ---\n"
                     "sigOp group     :  ---\n"
                     "Auto delete     : 30 (3000 messages)\n");
    // The same 30 changes its meaning with mnotes: hundreds of messages on a plain board, 3000 in
    // all, but days on an mnotes board.
    b.mnotes = 1;
    area_show(&b);
    EXPECT_NE(out().find("Auto delete     : 30 (30 days)\n"), std::string::npos);

    BDATA& mbox = system_area(2, 3);
    mbox.auto_delete = 120; // shown as it is
    area_show(&mbox);
    EXPECT_NE(out().find("Auto delete     : 120 (120 mail)\n"), std::string::npos);
}

// The sysop edits the board and sits at the prompt before w; meanwhile
// another line stores an article or changes the board's settings.
class AreaModifyMeanwhile;
// One case of the table below. title and next are what the board must hold afterwards, in memory
// and on disk, whether the sysop's write went through or not.
struct Meanwhile {
    const char* what;
    const char* keys;              // typed before the sysop sits at the prompt
    void (*work)(AreaModifyMeanwhile& line); // the other line's work
    bool written;
    const char* title;
    int32_t next;
};

// Inherits the dialog helpers and adds the case table. The work functions are static so that a
// plain function pointer in the table can name them.
class AreaModifyMeanwhile : public AreaModify, public ::testing::WithParamInterface<Meanwhile> {
public:
    // Storing one article moves the board's next from 1 to 2.
    static void article(AreaModifyMeanwhile& t) { t.post("news", "text\n", 4, "hana"); }
    static void retitle(AreaModifyMeanwhile& t)
    {
        // Change and save happen under one hold of the memory lock, so no other line sees the new
        // title before it is saved.
        MemLock hold = lock_mem();
        field_set(t.board().title, "Theirs");
        bd_save(&t.board());
    }
};

TEST_P(AreaModifyMeanwhile, TheWriteChecksWhatOtherLinesChanged)
{
    const Meanwhile& c = GetParam();
    OtherLine other([this, &c] { c.work(*this); });
    // The edits are there at once but the w comes later, so the dialog has to wait at its prompt,
    // and the other line works in that gap. modify then gets no keys of its own.
    line_->type(c.keys);
    line_->type("w\r", 5);
    const int rc = modify(board(), "");
    const std::string o = out();
    // The dialog must not hold the lock while it waits for the sysop, or other lines would stand
    // still.
    EXPECT_TRUE(other.lock_was_free());
    EXPECT_EQ(rc, c.written ? 0 : 1) << o;
    EXPECT_EQ(o.find("[changedmeanwhile]") == std::string::npos, c.written) << o;
    EXPECT_EQ(field_view(board().title), std::string_view(c.title));
    EXPECT_EQ(board().next, c.next);
    // Holds in all cases: after a refusal too, memory and file agree on the other line's version.
    EXPECT_TRUE(bdata_same_stored(stored(board_file, 0), board()));
}

// An article moves only counters, so an edited title goes through and both survive: "Mine" and
// next 2. If the sysop edited next as well, 7 would overwrite the 2, so the write is refused. A
// changed title refuses even an edit of the flags, although the two touch different fields.
INSTANTIATE_TEST_SUITE_P(
    Cases, AreaModifyMeanwhile,
    ::testing::Values(
        Meanwhile{"article_title_edited", "t\r\x15Mine\r", AreaModifyMeanwhile::article, true, "Mine", 2},
        Meanwhile{"article_next_edited_too", "x\r7\r", AreaModifyMeanwhile::article, false, "General", 2},
        Meanwhile{"title_changed_flags_edited", "f\r0\r1\r1\r1\r1\r1\r1\r1\r1\r", AreaModifyMeanwhile::retitle,
                  false, "Theirs", 1}),
    [](const ::testing::TestParamInfo<Meanwhile>& p) { return std::string(p.param.what); });

TEST_F(AreaModify, ANewAreaIsRefusedWhenItsRecordWasTakenMeanwhile)
{
    boards[4].empty = 1;
    BDATA fresh;
    // Gives the free record's address and fills fresh as the copy to edit. The record itself stays
    // free during the dialog, which is why another line can take it.
    ASSERT_EQ(area_first_free(std::span<BDATA>(boards).subspan(4), fresh), &boards[4]);
    OtherLine other([] {
        MemLock hold = lock_mem();
        boards[4].empty = 0; // another sysop's new board
        field_set(boards[4].name, "theirs");
        boards[4].flag.fill(FLAG_READ);
    });
    // "board/general" exists already, so no question about making it comes before the nine levels.
    line_->type("mine\rMine\rboard/general\r0\r1\r2\r2\r2\r2\r2\r2\r3\r");
    line_->type("w\r", 5);
    EXPECT_EQ(area_modify_new(&boards[4], fresh), 1);
    EXPECT_TRUE(other.lock_was_free());
    EXPECT_NE(out().find("[changedmeanwhile]"), std::string::npos);
    // The whole record is still the other sysop's; no field of "mine" was mixed into it.
    EXPECT_EQ(field_view(boards[4].name), "theirs");
    EXPECT_EQ(boards[4].flag[9], FLAG_READ);

    // Taken before the dialog began: refused at once.
    EXPECT_EQ(area_modify_new(&boards[4], fresh), 1);
    EXPECT_EQ(out(), "[changedmeanwhile]\n");
}

TEST_F(AreaModify, SysopAddsADirectory)
{
    area_modify_install();
    // Frees the records after DIR_GAME, so the first new directory lands in record 5.
    for (int i = DIR_GAME + 1; i < dir_count; ++i)
        directory(i).empty = 1;
    BDATA& d = dirs[5];
    d.flag.fill(FLAG_WRITE); // kept from the record: no flag questions
    // The leading y agrees to adding a directory; the dialog's own answers start with the name.
    line_->type("y\rNews\rLocal news\rnews\ry\rw\r");
    EXPECT_EQ(dir_add(&dirs[DIR_ROOT], nullptr), 0);
    EXPECT_EQ(d.empty, 0);
    EXPECT_EQ(field_view(d.name), "news");
    EXPECT_EQ(stored(dir_file, 5).empty, 0);
    EXPECT_EQ(field_view(stored(dir_file, 5).title), "Local news");

    // The next one takes record 6; a line dropped in its dialog leaves the
    // record free.
    out();
    line_->type("y\rTmp\r");
    // The keys end after the name, and the drop passes through dir_add as an exception. The record
    // counts as used only once it is written, so nothing has to be undone.
    EXPECT_THROW(dir_add(&dirs[DIR_ROOT], nullptr), SessionDrop);
    EXPECT_EQ(dirs[6].empty, 1);
}

TEST_F(AreaModify, SysopCreatesABoardFromTheCategory)
{
    area_modify_install();
    // Every other board is in use, so the new one can only go into record 4.
    for (int i = 1; i < board_count; ++i)
        boards[static_cast<std::size_t>(i)].empty = 0;
    boards[4].empty = 1;
    line_->type("y\rn\r"
                "news\rNews\rboard/news\ry\r"
                "0\r1\r2\r2\r2\r2\r2\r2\r3\r"
                "w\r");
    EXPECT_EQ(bd_cat_add(&dirs[DIR_BOARD], nullptr), 0);
    EXPECT_EQ(boards[4].empty, 0);
    EXPECT_EQ(field_view(boards[4].name), "news");
    EXPECT_TRUE(fs::is_directory("board/news"));
    const BDATA on_disk = stored(board_file, 4);
    EXPECT_EQ(on_disk.empty, 0);
    EXPECT_EQ(field_view(on_disk.name), "news");
    EXPECT_EQ(on_disk.flag[9], FLAG_WRITE);

    // Given up at the name, or the line dropped in the dialog: the record
    // stays free.
    boards[4].empty = 1;
    out();
    line_->type("y\rn\r\x03");
    // bd_cat_add returns 0 here as well, so only the record's empty field tells a board given up
    // from one created.
    EXPECT_EQ(bd_cat_add(&dirs[DIR_BOARD], nullptr), 0);
    EXPECT_EQ(boards[4].empty, 1);
    line_->type("y\rn\rnews\r");
    EXPECT_THROW(bd_cat_add(&dirs[DIR_BOARD], nullptr), SessionDrop);
    EXPECT_EQ(boards[4].empty, 1);
    EXPECT_EQ(field_view(boards[4].name), "news"); // as the first board left it
}

} // namespace
} // namespace kavo::test
