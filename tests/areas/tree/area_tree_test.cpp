// The area tree: the start-up load with missing and damaged files, bounded
// walks over a broken table, moves, sorting, finding children, listing and
// paths.
#include "areas/tree/access.h"
#include "areas/tree/area_tree.h"
#include "areas/tree/directory_area.h"
#include "areas/tree/errors_area.h"
#include "areas/tree/system_areas.h"
#include "areas/tree/tree_load.h"

#include "tests/areas/area_fixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace kavo::test {
namespace {

std::string link_bytes(const std::array<LINK, area_node_count>& t)
{
    std::string out(area_node_count * 8, '\0');
    for (std::size_t n = 0; n < static_cast<std::size_t>(area_node_count); ++n) {
        std::array<uint8_t, 8> b{};
        link_encode(t[n], b);
        std::memcpy(out.data() + n * 8, b.data(), 8);
    }
    return out;
}

// Exit code of body run in a child process (-1 when it did not exit).
int exit_code_of(const std::function<void()>& body)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> child_names(int node)
{
    std::vector<std::string> out;
    for (int c : link_children(node))
        out.emplace_back(field_view(area_by_node(c)->name));
    return out;
}

class TreeTest : public AreaTest {
protected:
    // A loaded tree from empty files, with a few boards in use.
    void load_default()
    {
        dir_init();
        output();
    }
    BDATA& board(int i, const char* name, int16_t flag = FLAG_WRITE)
    {
        BDATA& b = boards[static_cast<std::size_t>(i)];
        b.empty = 0;
        field_set(b.name, name);
        field_set(b.title, std::string("T-") + name);
        b.flag.fill(flag);
        return b;
    }
};

TEST_F(TreeTest, MissingFilesGiveTheNamedDirectoriesAndTheDefaultTree)
{
    const AreaSetups saved = area_setups;
    area_setups = AreaSetups{};
    area_setups.system[SYS_ERRORS] = errors_init; // as the areas' wiring registers it
    dir_init();
    area_setups = saved;
    for (int i = 0; i < dir_count; ++i) {
        const BDATA& d = dirs[static_cast<std::size_t>(i)];
        EXPECT_EQ(d.kind, AREA_DIR);
        EXPECT_EQ(d.serial, i + 1);
        EXPECT_EQ(d.node, i);
        EXPECT_EQ(d.empty, i <= 4 ? 0 : 1) << i;
        EXPECT_EQ(field_view(d.directory), "dir");
        if (i != DIR_GAME) {
            EXPECT_EQ(d.list, &dir_list);
        }
        EXPECT_EQ(d.labels, &dir_labels);
    }
    EXPECT_EQ(field_view(dirs[2].name), "pool");
    EXPECT_EQ(field_view(dirs[4].title), "game");

    ASSERT_EQ(fs::file_size("bbsdata/link.dat"), 1760u);
    std::array<LINK, area_node_count> want{};
    link_default(want);
    EXPECT_EQ(slurp("bbsdata/link.dat"), link_bytes(want));
    EXPECT_NE(slurp("errors/errors.txt").find("LINK.DAT created"), std::string::npos);
    EXPECT_TRUE(fs::exists("bbsdata/dir.dat"));

    // Every record knows its node; the category directories hold their kind.
    for (int n = 0; n < area_node_count; ++n)
        ASSERT_EQ(area_by_node(n)->node, n);
    EXPECT_EQ(area_by_node(-1), nullptr);
    EXPECT_EQ(area_by_node(220), nullptr);
    EXPECT_EQ(link_children(DIR_BOARD).size(), 100u);
    EXPECT_EQ(link_children(DIR_SYSTEM).front(), node_first_sysarea);
    EXPECT_EQ(link_children(DIR_ROOT).size(), 19u);
    EXPECT_EQ(area_parent(&games[29]), &dirs[DIR_GAME]);

    // Kinds without a registered set-up answer typeoff; the errors area is
    // set up by its registered set-up.
    EXPECT_EQ(boards[0].kind, AREA_BOARD);
    EXPECT_EQ(boards[0].empty, 1);
    EXPECT_EQ(sysareas[SYS_USER].read, &area_typeoff_read);
    EXPECT_EQ(sysareas[SYS_ERRORS].read, &errors_read);
    EXPECT_EQ(dirs[DIR_SYSTEM].policy, &system_cat_policy);
}

TEST_F(TreeTest, ShortDirFileKeepsItsRecordsAndDefaultsTheRest)
{
    std::array<BDATA, 3> disk{};
    for (int i = 0; i < 3; ++i) {
        disk[static_cast<std::size_t>(i)].index = static_cast<int16_t>(i);
        field_set(disk[static_cast<std::size_t>(i)].name, "d" + std::to_string(i));
        field_set(disk[static_cast<std::size_t>(i)].directory, "dd");
        disk[static_cast<std::size_t>(i)].kind = 7; // forced at load
    }
    ASSERT_EQ(area_file_write_all("bbsdata/dir.dat", disk), 0);
    load_default();
    EXPECT_EQ(field_view(dirs[1].name), "d1");
    EXPECT_EQ(dirs[1].kind, AREA_DIR);
    EXPECT_EQ(field_view(dirs[3].name), "system");
    EXPECT_EQ(dirs[12].empty, 1);

    // Saving directory 12 writes 3-11 from memory first.
    field_set(dirs[12].name, "twelve");
    dirs[12].empty = 0;
    EXPECT_EQ(dir_save(&dirs[12]), 0);
    ASSERT_EQ(fs::file_size("bbsdata/dir.dat"), 13u * 256);
    std::array<BDATA, 20> back{};
    ASSERT_EQ(area_file_read("bbsdata/dir.dat", back), 13);
    EXPECT_EQ(field_view(back[0].name), "d0");
    EXPECT_EQ(field_view(back[4].name), "game");
    EXPECT_EQ(back[7].empty, 1);
    EXPECT_EQ(field_view(back[12].name), "twelve");
}

TEST(LinkFile, DamagedTablesAreRefusedWithTheReason)
{
    std::array<LINK, area_node_count> good{};
    link_default(good);
    std::array<LINK, area_node_count> t{};
    std::string problem;
    const std::string bytes = link_bytes(good);
    auto parse = [&](std::string_view b) {
        return link_parse(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.data()), b.size()), t,
                          problem);
    };
    EXPECT_EQ(parse(bytes), 0);
    EXPECT_EQ(parse(bytes.substr(0, 1759)), ERR_FILE_SIZE);
    EXPECT_EQ(parse(bytes + "x"), ERR_FILE_SIZE);
    EXPECT_EQ(parse(""), ERR_FILE_SIZE);

    struct Case {
        const char* what;
        std::function<void(std::array<LINK, area_node_count>&)> damage;
    };
    const std::vector<Case> cases = {
        {"next out of range", [](auto& l) { l[25].next = 300; }},
        {"negative child", [](auto& l) { l[1].child = -7; }},
        {"siblings in a circle", [](auto& l) { l[119].next = 20; l[20].prev = 119; }},
        {"parents in a circle", [](auto& l) { l[1].parent = 2; l[2].parent = 1; }},
        {"child of itself", [](auto& l) { l[5].child = 5; }},
        {"child naming another parent", [](auto& l) { l[21].parent = 2; }},
        {"root with a parent", [](auto& l) { l[0].parent = 3; }},
        {"node without parent", [](auto& l) { l[150].parent = -1; }},
    };
    for (const Case& c : cases) {
        std::array<LINK, area_node_count> bad = good;
        c.damage(bad);
        EXPECT_EQ(parse(link_bytes(bad)), ERR_FILE_DATA) << c.what;
        EXPECT_FALSE(problem.empty()) << c.what;
    }
}

TEST_F(TreeTest, DamagedDirFileEndsStartUpNamingItAndTheRecord)
{
    const std::pair<const char*, std::string> cases[] = {
        {"not a whole number of 256-byte records", std::string(300, '\0')},
        {"record 1: in-use flag", std::string(256, '\0') + std::string(256, '\xa7')},
    };
    for (const auto& [logged, bytes] : cases) {
        SCOPED_TRACE(logged);
        fs::remove("errors/errors.txt");
        spit("bbsdata/dir.dat", bytes);
        EXPECT_EQ(exit_code_of([] { dir_init(); }), 1);
        const std::string errors = slurp("errors/errors.txt");
        EXPECT_NE(errors.find("bbsdata/dir.dat"), std::string::npos) << errors;
        EXPECT_NE(errors.find(logged), std::string::npos) << errors;
    }
}

TEST_F(TreeTest, DamagedLinkFileEndsStartUpWithItsError)
{
    spit("bbsdata/link.dat", std::string(1000, '\0'));
    EXPECT_EQ(exit_code_of([] { dir_init(); }), 1);

    std::array<LINK, area_node_count> t{};
    link_default(t);
    t[20].prev = 119;
    t[119].next = 20;
    spit("bbsdata/link.dat", link_bytes(t));
    EXPECT_EQ(exit_code_of([] { dir_init(); }), 1);
}

TEST_F(TreeTest, WalksEndOnABrokenTableInMemory)
{
    load_default();
    board(0, "a");
    board(1, "b");
    // A circle of siblings and a parent chain in a circle: no walk may hang.
    links[21].next = 20;
    links[20].prev = 21;
    links[1].parent = 20;
    links[20].parent = 1;
    EXPECT_EQ(link_children(DIR_BOARD).size(), 2u);
    EXPECT_EQ(area_path_string(&boards[0]), "???");
    (void)area_flags(&dirs[DIR_ROOT], 0);
    // A node that is its own child.
    links[1].child = 1;
    links[1].next = -1;
    links[1].prev = -1;
    (void)area_flags(&dirs[DIR_BOARD], 0);
    EXPECT_EQ(link_children(DIR_BOARD), std::vector<int>{1});
    EXPECT_NE(link_move(20, 1, false, true), 0); // never into a broken chain
}

TEST_F(TreeTest, MovesKeepTheTreeSound)
{
    load_default();
    // Into an empty directory: its only child.
    ASSERT_EQ(link_move(20, 5, false, true), 0);
    EXPECT_EQ(link_children(5), std::vector<int>{20});
    EXPECT_EQ(links[20].parent, 5);
    EXPECT_EQ(link_children(DIR_BOARD).front(), 21);
    // Into a directory with children: the first one.
    ASSERT_EQ(link_move(22, 5, false, true), 0);
    EXPECT_EQ(link_children(5), (std::vector<int>{22, 20}));
    // After a node.
    ASSERT_EQ(link_move(23, 22, true, false), 0);
    EXPECT_EQ(link_children(5), (std::vector<int>{22, 23, 20}));
    // Before the first: the parent's first child changes.
    ASSERT_EQ(link_move(24, 22, false, false), 0);
    EXPECT_EQ(link_children(5), (std::vector<int>{24, 22, 23, 20}));
    EXPECT_EQ(links[5].child, 24);
    // The last one out of the directory and back.
    ASSERT_EQ(link_move(24, 6, false, true), 0);
    EXPECT_EQ(links[5].child, 22);
    EXPECT_EQ(link_check(links), "");

    // Refused: the root, a directory into itself or its own subtree, a
    // node out of range.
    ASSERT_EQ(link_move(5, 6, false, true), 0);
    EXPECT_NE(link_move(DIR_ROOT, 5, false, true), 0);
    EXPECT_NE(link_move(6, 5, false, true), 0);
    EXPECT_NE(link_move(6, 22, true, false), 0);
    EXPECT_NE(link_move(300, 5, false, true), 0);
    EXPECT_EQ(link_move(7, 7, true, false), 0);
    EXPECT_NE(link_move(7, 7, false, true), 0);
    EXPECT_EQ(link_check(links), "");

    // What was written is what is in memory.
    std::array<LINK, area_node_count> disk{};
    std::string problem;
    const std::string bytes = slurp("bbsdata/link.dat");
    ASSERT_EQ(link_parse(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                         disk, problem),
              0);
    EXPECT_EQ(link_bytes(disk), link_bytes(links));
}

TEST_F(TreeTest, SortPutsNamesInOrderAndUnusedLast)
{
    load_default();
    for (int n : link_children(DIR_BOARD))
        if (n > 23)
            link_move_unsaved(n, DIR_GAME, false, true);
    board(3, "c");
    boards[2].empty = 1;
    board(1, "a");
    board(0, "B");
    // Children of 1 in node order: 20 "B", 21 "a", 22 unused, 23 "c".
    dir_sort(&dirs[DIR_BOARD]);
    EXPECT_EQ(child_names(DIR_BOARD), (std::vector<std::string>{"a", "B", "c", ""}));
    EXPECT_EQ(link_check(links), "");
    std::array<LINK, area_node_count> disk{};
    std::string problem;
    const std::string bytes = slurp("bbsdata/link.dat");
    ASSERT_EQ(link_parse(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                         disk, problem),
              0);
    EXPECT_EQ(link_bytes(disk), link_bytes(links));
}

TEST_F(TreeTest, FindChildByNameNumberAndPrefix)
{
    load_default();
    sysop(false);
    board(0, "hidden", FLAG_HIDDEN);
    board(1, "bob");
    board(2, "misc");
    board(3, "2");
    board(4, "bo");
    BDATA* bd = &dirs[DIR_BOARD];
    EXPECT_EQ(dir_find_child(bd, "2"), &boards[2]);    // the second listable child
    EXPECT_EQ(dir_find_child(bd, "BO"), &boards[4]);   // an exact name beats a prefix
    EXPECT_EQ(dir_find_child(bd, "mi"), &boards[2]);
    EXPECT_EQ(dir_find_child(bd, "hidden"), nullptr);  // not listable
    EXPECT_EQ(dir_find_child(bd, "x"), nullptr);
    EXPECT_EQ(dir_find_child(bd, ""), nullptr);
    EXPECT_EQ(dir_find_child(&dirs[7], "a"), nullptr); // no children
}

TEST_F(TreeTest, ListingShowsMarksCountsAndStatus)
{
    load_default();
    sysop(false);
    board(0, "news").last_write = 500;
    board(1, "quiet", FLAG_LIST);
    board(2, "off").last_write = 500;
    task().user.board_skip[2] = 1;
    dir_list(&dirs[DIR_BOARD], nullptr);
    EXPECT_EQ(output(), "[234|>|1|news|T-news|rw]\r\n"
                        "[234| |2|quiet|T-quiet|do]\r\n"
                        "[234|>|3|off|T-off|not]\r\n"
                        "[235]");
    EXPECT_EQ(task().page_count, 0);
    dir_list(&dirs[7], nullptr); // no children: nothing
    EXPECT_EQ(output(), "");
}

TEST_F(TreeTest, PathsFromTheRoot)
{
    load_default();
    board(0, "general");
    EXPECT_EQ(area_path_string(&dirs[DIR_ROOT]), "/");
    EXPECT_EQ(area_path_string(&dirs[DIR_BOARD]), "/board");
    EXPECT_EQ(area_path_string(&boards[0]), "/board/general");
    // Three levels of 21-byte names reach 64 bytes: "???" as a whole.
    const std::string n21(21, 'n');
    field_set(dirs[5].name, n21);
    field_set(dirs[6].name, n21);
    field_set(boards[1].name, n21);
    ASSERT_EQ(link_move(6, 5, false, true), 0);
    ASSERT_EQ(link_move(21, 6, false, true), 0);
    EXPECT_EQ(area_path_string(&dirs[6]), "/" + n21 + "/" + n21);
    std::array<char, 65> out{};
    EXPECT_EQ(area_path(&boards[1], out), 1);
    EXPECT_EQ(field_view(out), "???");
}

TEST_F(TreeTest, DeletedBoardGoesBackFirstIntoItsCategory)
{
    load_default();
    sysop(true);
    board(5, "old");
    ASSERT_EQ(link_move(25, 7, false, true), 0);
    line_->type("y\r");
    dir_delete(&dirs[7], "old");
    EXPECT_NE(output().find("[6]"), std::string::npos);
    EXPECT_EQ(boards[5].empty, 1);
    EXPECT_EQ(link_children(DIR_BOARD).front(), 25);
    EXPECT_TRUE(link_children(7).empty());
    // The record went to board.dat (no board kind registered: the plain save).
    std::array<BDATA, 100> disk{};
    ASSERT_EQ(area_file_read("bbsdata/board.dat", disk), 6);
    EXPECT_EQ(disk[5].empty, 1);

    // The root, a category, a system area, an area with children: refused.
    for (const char* what : {"/", "board", "system/user"}) {
        dir_delete(&dirs[DIR_ROOT], what);
        EXPECT_NE(output().find("[9]"), std::string::npos) << what;
    }
    dir_delete(&dirs[DIR_ROOT], "nowhere");
    EXPECT_NE(output().find("[55]"), std::string::npos);
    sysop(false);
    dir_delete(&dirs[DIR_ROOT], "board");
    EXPECT_NE(output().find("[43]"), std::string::npos);
}

TEST_F(TreeTest, MoveCommandPlacesAreas)
{
    load_default();
    sysop(true);
    board(0, "x");
    board(1, "y");
    field_set(dirs[5].name, "sub");
    dirs[5].empty = 0;
    BDATA* bd = &dirs[DIR_BOARD];
    // ^: first child of the current area.
    EXPECT_EQ(dir_sort_move(bd, "y ^"), 0);
    EXPECT_EQ(link_children(DIR_BOARD).front(), 21);
    // name/: into that directory.
    EXPECT_EQ(dir_sort_move(bd, "x /sub/"), 0);
    EXPECT_EQ(link_children(5), std::vector<int>{20});
    // A plain destination: right after it.
    EXPECT_EQ(dir_sort_move(&dirs[DIR_ROOT], "sub/x board"), 0);
    EXPECT_EQ(link_children(DIR_ROOT)[1], 20);
    // "/" alone: first child of the root.
    EXPECT_EQ(dir_sort_move(bd, "y /"), 0);
    EXPECT_EQ(link_children(DIR_ROOT).front(), 21);
    // The root as a plain destination, unknown names: cd_nosuch.
    output();
    EXPECT_EQ(dir_sort_move(&dirs[DIR_ROOT], "y /."), 0);
    EXPECT_NE(output().find("[55]"), std::string::npos);
    EXPECT_EQ(dir_sort_move(&dirs[DIR_ROOT], "nothing board"), 0);
    EXPECT_NE(output().find("[55]"), std::string::npos);
    // A directory into itself is refused.
    EXPECT_EQ(dir_sort_move(&dirs[DIR_ROOT], "sub sub/"), 0);
    EXPECT_NE(output().find("Can't move it there."), std::string::npos);
    EXPECT_EQ(link_check(links), "");
    // Not a sysop.
    sysop(false);
    EXPECT_EQ(dir_sort_move(bd, "y ^"), 1);
}

} // namespace
} // namespace kavo::test
