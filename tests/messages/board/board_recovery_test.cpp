// A board or pool started on damaged or half-written files: crashes between
// an article and board.dat, a record cut off in writing, leftover temporary
// files, numbers out of range, missing and cut index files (each a recovery
// that keeps every intact article and says what it did), and board.dat or
// pool.dat cut or full of junk (each a fatal error naming the file). Storing
// after a failed board.dat or pool.dat write, a board record that lags
// behind its files, and index files lost while the host runs.
#include "areas/tree/access.h"
#include "areas/tree/area_tree.h"
#include "core/editor/editor_work.h"
#include "tests/messages/board/board_fixture.h"
#include "tests/messages/pool/pool_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kavo::test {
namespace {

// Runs body in a child process (output discarded); its exit code, or -1.
int run_child(const std::function<void()>& body)
{
    // Buffered output is flushed before the fork. Otherwise the child inherits a copy and its
    // freopen writes it out a second time.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child leaves through _exit, so no exit handler or test framework code of the parent
        // runs twice. Codes 98 (no redirection) and 99 (body came back) keep both cases apart from
        // the exit code 1 the tests wait for.
        if (std::freopen("/dev/null", "w", stdout) == nullptr)
            _exit(98);
        body();
        _exit(99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and gives -1, so a crash is not taken for an
    // orderly fatal exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The using lines make protected fixture members public: the damage functions in the case tables
// reach the fixture through a BoardRecovery reference, which protected access would refuse.
class BoardRecovery : public BoardTest {
public:
    using BoardTest::board;
    using BoardTest::idx_file;
    using BoardTest::post;
    // Writes the whole table in memory, so a test damages board.dat by setting fields first and
    // calling this after. A failed write ends only this helper, not the test that called it.
    void save_table() { ASSERT_EQ(area_file_write_all("bbsdata/board.dat", boards), 0); }
    // Starts the board kind again from what is on disk.
    void restart()
    {
        // The table is blanked first, so what the tests see afterwards can only have come from the
        // files.
        boards.fill(BDATA{});
        bd_init(&dirs[DIR_BOARD]);
    }
    // Every number the caller can walk to, first to last.
    std::vector<int32_t> walk()
    {
        std::vector<int32_t> got;
        INDEX rec;
        // The step goes on from rec.number, not from n, because the search may have passed over
        // deleted or lost numbers. With 101-200 lost, asking for 3 gives 201, and the next search
        // starts at 202.
        for (int32_t n = area_first(&board()); idx_skip_deleted(&board(), n, rec, 1) == 0; n = rec.number + 1)
            got.push_back(rec.number);
        return got;
    }
    // Articles 1-2, 101-102 and 201-202: three index files.
    void three_files()
    {
        // An index file covers a hundred numbers, so moving next to 101 and 201 opens a new file
        // each time. The board ends with next 203 and end 202.
        for (int32_t first : {1, 101, 201}) {
            board().next = first;
            post("a", "\na\n");
            post("b", "\nb\n");
        }
        save_table();
    }
    std::string errors() { return slurp("errors/errors.txt"); }
};

TEST_F(BoardRecovery, StartupRepairsWhatACrashOrDamageLeft)
{
    // One kind of damage: the function that makes it on a fresh board, the numbers still to be
    // walked after the restart, the next number, and a piece of the line expected in the error
    // log.
    struct Case {
        const char* what;
        std::function<void(BoardRecovery&)> damage;
        std::vector<int32_t> walk;
        int32_t next;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"killed between an article and board.dat",
         [](BoardRecovery& t) {
             t.post("1", "\n1\n");
             t.post("2", "\n2\n");
             t.save_table();
             t.post("3", "\n3\n");
             // board.dat as it was before the third article
             BDATA old = t.board();
             old.next = 3;
             old.end = 2;
             std::array<BDATA, 1> one{old};
             ASSERT_EQ(area_file_write_all("bbsdata/board.dat", one), 0);
         },
         {1, 2, 3}, 4, "stored past next"},
        {"killed after the record, before its time word",
         [](BoardRecovery& t) {
             t.post("1", "\n1\n");
             t.post("2", "\n2\n");
             t.save_table();
             t.board().next = 3;
             t.post("3", "\n3\n");
             std::string f = slurp(t.idx_file());
             // Time words are four bytes each and begin at 12800. Article 3 has slot 2, so bytes
             // 12808 to 12811 are zeroed: the record is there, but its last written part is not.
             for (int i = 0; i < 4; ++i)
                 f[12800 + 2 * 4 + static_cast<std::size_t>(i)] = '\0';
             spit(t.idx_file(), f);
             // The post moved next to 4 and end to 3; both go back, as a crash before the table
             // write would leave them. The unfinished article is dropped and its number 3 is given
             // out again.
             t.board().next = 3;
             t.board().end = 2;
             t.save_table();
         },
         {1, 2}, 3, "cut off in writing"},
        {"next at the largest int",
         [](BoardRecovery& t) {
             t.post("1", "\n1\n");
             // One more step from this value would overflow the 32-bit number, so startup has to
             // take next from the stored articles: the last is 1, so next becomes 2.
             t.board().next = 2147483647;
             t.save_table();
         },
         {1}, 2, "numbers out of range"},
        {"negative numbers",
         [](BoardRecovery& t) {
             t.post("1", "\n1\n");
             t.post("2", "\n2\n");
             // All four numbers are unusable here, so the range has to be rebuilt from the index
             // files alone: articles 1 and 2, next 3.
             t.board().first_stored = -100;
             t.board().start = -5;
             t.board().end = -1;
             t.board().next = -3;
             t.save_table();
         },
         {1, 2}, 3, "numbers out of range"},
        {"the middle index file missing",
         [](BoardRecovery& t) {
             // Losing 101-200 must not end the walk at 2, nor move next, which stays 203 because
             // the last file is intact.
             t.three_files();
             fs::remove(t.idx_file(1));
         },
         {1, 2, 201, 202}, 203, "b01_0001.idx is missing"},
        {"the oldest index file empty",
         [](BoardRecovery& t) {
             t.three_files();
             spit(t.idx_file(0), "");
         },
         {101, 102, 201, 202}, 203, "b01_0000.idx is cut short"},
        {"the last index file missing",
         [](BoardRecovery& t) {
             // Next stays 203 although the highest article left is 102: the numbers of lost
             // articles are not given out again.
             t.three_files();
             fs::remove(t.idx_file(2));
         },
         {1, 2, 101, 102}, 203, "b01_0002.idx is missing"},
        {"the index file of next empty",
         [](BoardRecovery& t) {
             // Unlike a missing file, a cut one still stands where article 203 would go. Next
             // therefore moves to 301, the first number of the following file.
             t.three_files();
             spit(t.idx_file(2), "");
         },
         {1, 2, 101, 102}, 301, "new articles go on from 301"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with an empty directory and no error log, so neither files nor messages
        // of the case before can satisfy its checks.
        fs::remove_all("board/general");
        fs::create_directories("board/general");
        fs::remove("errors/errors.txt");
        // The restart of the last case left its own numbers in the record, so the board is cleared
        // and set up by hand. The flags give everyone the write right, which the posts need.
        area_clear(board());
        board().index = 0;
        board().serial = 1;
        board().kind = AREA_BOARD;
        board().empty = 0;
        field_set(board().name, "general");
        field_set(board().directory, "board/general");
        board().flag.fill(FLAG_WRITE);
        c.damage(*this);
        restart();
        EXPECT_EQ(walk(), c.walk);
        // Empties the captured output, so that listed holds the listing alone.
        out();
        bd_list(&board(), nullptr);
        const std::string listed = out();
        for (int32_t n : c.walk) {
            std::array<char, 16> cell{};
            // The number is padded to four places with a space after it, so 1 is looked for as "
            // 1 " and cannot match inside 101. Sixteen bytes hold even the longest 32-bit number.
            std::snprintf(cell.data(), cell.size(), "%4ld ", static_cast<long>(n));
            EXPECT_NE(listed.find(cell.data()), std::string::npos) << n << listed;
        }
        EXPECT_EQ(board().next, c.next);
        // Articles stored after a mark are found past lost files too.
        const int32_t fresh = bd_first_new(&board(), 1);
        // The answer must be a real article number, not zero or less, and not beyond the last
        // intact article. The exact value is left open.
        EXPECT_GE(fresh, 1);
        EXPECT_LE(fresh, c.walk.back());
        EXPECT_NE(errors().find(c.logged), std::string::npos) << errors();
        // The board takes the next article at once, after all it holds.
        EXPECT_EQ(post("after", "\nafter\n"), c.next);
        EXPECT_EQ(text_of(c.next), "\nafter\n");
        // Every text posted by the cases starts with an empty line, so its first character is
        // enough to show that the article can still be read.
        for (int32_t n : c.walk)
            EXPECT_EQ(text_of(n).substr(0, 1), "\n") << n;
    }
}

TEST_F(BoardRecovery, IndexFilesLostWhileRunningAreReported)
{
    three_files();
    // The restart comes before the damage, so the board in memory still counts on all three files
    // and the loss is met only when they are read.
    restart();
    const std::string missing = "board/general/b01_0001.idx";
    const std::string cut = "board/general/b01_0002.idx";
    fs::remove(missing);
    spit(cut, slurp(cut).substr(0, 100));
    // Removed so that only messages from the listing are counted.
    fs::remove("errors/errors.txt");
    out();
    bd_list(&board(), nullptr);
    const std::string listed = out();
    // An article in the intact first file is still listed: a lost file costs its own articles, not
    // the listing.
    EXPECT_NE(listed.find("   1 "), std::string::npos) << listed;
    std::string log = errors();
    EXPECT_NE(log.find("Read open error: " + missing), std::string::npos) << log;
    EXPECT_NE(log.find("File size error: " + cut + ": short index file"), std::string::npos) << log;
    // Once a file in a listing.
    EXPECT_EQ(log.find(missing, log.find(missing) + 1), std::string::npos) << log;

    // The log is emptied again, because the search for new articles has to report both files by
    // itself and not lean on the listing's messages.
    fs::remove("errors/errors.txt");
    EXPECT_GE(bd_first_new(&board(), 1), 1);
    log = errors();
    EXPECT_NE(log.find("Read open error: " + missing), std::string::npos) << log;
    EXPECT_NE(log.find("File size error: " + cut), std::string::npos) << log;
}

TEST_F(BoardRecovery, DeletingTheFirstArticlesPassesOverAMissingFile)
{
    three_files();
    fs::remove(idx_file(1));
    restart();
    for (int32_t n : {1, 2}) {
        INDEX r = read(n);
        // The answer to the confirmation is typed ahead, since bd_delete reads it while it runs.
        line_->type("y\r");
        EXPECT_EQ(bd_delete(&board(), n, r), 0);
    }
    // With 1 and 2 gone, start has to move over the whole missing range 101-200 to 201, rather
    // than stop at a number whose file does not exist.
    EXPECT_EQ(board().start, 201);
    EXPECT_EQ(board().end, 202);
    EXPECT_EQ(walk(), (std::vector<int32_t>{201, 202}));
}

TEST_F(BoardRecovery, TornRecordIsClearedAndItsTextCut)
{
    post("1", "\n1\n");
    // The size with one article is the measure for the repair: text of the second article left
    // behind would make the file longer.
    const std::size_t one = slurp(idx_file()).size();
    post("2", "\n2\n");
    std::string f = slurp(idx_file());
    // Article 2 has slot 1, so its time word is bytes 12804 to 12807. Zeroing it makes the article
    // look cut off in writing.
    for (int i = 0; i < 4; ++i)
        f[12800 + 4 + static_cast<std::size_t>(i)] = '\0';
    spit(idx_file(), f);
    // Next goes back to 2, so the torn record lies at the number the board would give out next.
    board().next = 2;
    save_table();
    restart();
    const std::string after = slurp(idx_file());
    EXPECT_EQ(after.size(), one);
    // The slot must read as unused again, so that number 2 can be stored there as if for the first
    // time.
    EXPECT_TRUE(index_slot_unused(record_at(after, 1)));
}

TEST_F(BoardRecovery, LeftoverTemporaryFilesAreRemoved)
{
    post("1", "\n1\n");
    save_table();
    // The leftovers are named with a dot, the target file's name and a random ending. The third
    // file, keep.txt, has an ordinary name and must survive the cleaning.
    spit("bbsdata/.board.dat.Ab12Cd", "half");
    spit("board/general/.b01_0000.idx.Zz9Yy8", "half");
    spit("board/general/keep.txt", "keep");
    restart();
    EXPECT_FALSE(fs::exists("bbsdata/.board.dat.Ab12Cd"));
    EXPECT_FALSE(fs::exists("board/general/.b01_0000.idx.Zz9Yy8"));
    EXPECT_TRUE(fs::exists("board/general/keep.txt"));
}

TEST_F(BoardRecovery, DamagedBoardDatIsAFatalErrorNamingIt)
{
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        const char* logged;
    };
    // The single bytes changed all lie in record 0: offset 3 in the name, 56 in the access flags
    // and 98 in the directory. The cut case leaves 785 bytes, which is three records of 256 and 17
    // bytes over.
    const std::vector<Case> cases = {
        {"empty", [](std::string& f) { f.clear(); }, "board.dat (empty file)"},
        {"cut inside a record", [](std::string& f) { f.resize(256 * 3 + 17); }, "not a whole number"},
        {"junk", [](std::string& f) {
             // The pattern is fixed, so a failure can be repeated: byte 0 becomes 13, byte 1
             // becomes 7932 & 0xFF = 252. Only the first record is overwritten.
             for (std::size_t i = 0; i < 256; ++i)
                 f[i] = static_cast<char>((i * 7919 + 13) & 0xFF);
         }, "record 0: in-use flag"},
        {"junk in the name", [](std::string& f) { f[3] = '\x1b'; }, "record 0: name is not a text"},
        {"a '/' in the name", [](std::string& f) { f[3] = '/'; }, "record 0: name is not a text"},
        {"junk in the directory", [](std::string& f) { f[98] = '\x07'; }, "record 0: directory is not a text"},
        {"an access code of 9", [](std::string& f) { f[56] = 9; }, "record 0: access flag 9"},
    };
    post("1", "\n1\n");
    save_table();
    const std::string good = slurp("bbsdata/board.dat");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Damage is done to a fresh copy, so each case has exactly one fault.
        std::string f = good;
        c.damage(f);
        spit("bbsdata/board.dat", f);
        fs::remove("errors/errors.txt");
        // The fatal error ends the process, so bd_init runs in a child. Its log goes to a file,
        // which the parent can read afterwards.
        EXPECT_EQ(run_child([] { bd_init(&dirs[DIR_BOARD]); }), 1);
        EXPECT_NE(errors().find(c.logged), std::string::npos) << errors();
        EXPECT_NE(errors().find("bbsdata/board.dat"), std::string::npos) << errors();
    }
}

TEST_F(BoardRecovery, FailedBoardDatWriteTakesTheArticleBack)
{
    post("1", "\n1\n");
    save_table();
    const std::string idx_before = slurp(idx_file());
    const std::string dat_before = slurp("bbsdata/board.dat");
    // The index file (13 KiB) still grows; board.dat (25 KiB) cannot be
    // written again.
    struct rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Growing a file past the limit raises SIGXFSZ, which by default ends the process. Ignored, it
    // lets the write fail with an error the store can handle.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so it can be raised again without special rights.
    small.rlim_cur = 20000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    INDEX rec;
    field_set(rec.title, "2");
    const int rc = bd_store_text(&board(), rec, "\n2\n");
    // Limit and handler are put back before the first check, so a failing check cannot leave them
    // in force for later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(rc, store_write_failed);
    EXPECT_EQ(board().next, 2);
    EXPECT_EQ(board().end, 1);
    // Byte for byte the same as before: the record, its time word and the text have all been taken
    // out again.
    EXPECT_EQ(slurp(idx_file()), idx_before);
    EXPECT_EQ(slurp("bbsdata/board.dat"), dat_before);
    // With room to write again, the same number 2 is used, so the failure left no gap.
    EXPECT_EQ(post("2", "\n2\n"), 2);
}

TEST_F(BoardRecovery, StoreFromTheEditorTellsOfAFullDisk)
{
    post("1", "\n1\n");
    save_table();
    spit(dir_ / "k_edt01.tmp", "line\n");
    {
        // The inner block ends the WorkFile before bd_store runs. The text is then already loaded
        // into the task's editor.
        editwork::WorkFile work(O_RDWR);
        ASSERT_TRUE(work.ok());
        ASSERT_EQ(editwork::load(task(), work.fd()), 0);
    }
    struct rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Records and time words take 12800 + 100 * 4 = 13200 bytes. Four more are nearly used up by
    // article 1, so here the index file itself cannot grow, unlike the test above, where board.dat
    // fails.
    small.rlim_cur = 13200 + 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    out();
    INDEX rec;
    const int rc = bd_store(&board(), rec, 1);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(rc, 1);
    // The caller has to be told on the screen; the return code alone would not show that the text
    // was not stored.
    EXPECT_NE(out().find("[diskfull]"), std::string::npos);
    EXPECT_EQ(board().next, 2);
}

class PoolRecovery : public PoolTest {
public:
    using PoolTest::pool;
    using PoolTest::upload;
    void save_table() { ASSERT_EQ(area_file_write_all("bbsdata/pool.dat", pools), 0); }
    void restart()
    {
        pools.fill(BDATA{});
        pl_init(&dirs[DIR_POOL]);
    }
    // Files are counted from 0 with a hundred numbers each: upload 100 belongs to file 0, upload
    // 101 to file 1.
    std::string idx_file(int file) const { return "pool/files/p01_" + four(file) + ".idx"; }
    std::string errors() { return slurp("errors/errors.txt"); }
    // Every number an ordinary caller can walk to, first to last.
    std::vector<int32_t> walk()
    {
        std::vector<int32_t> got;
        INDEX rec;
        for (int32_t n = area_first(&pool()); idx_skip_deleted(&pool(), n, rec, 1) == 0; n = rec.number + 1)
            got.push_back(rec.number);
        return got;
    }
};

TEST_F(PoolRecovery, StartupMovesNextPastStoredFilesAndNamesLostOnes)
{
    struct Case {
        const char* what;
        std::function<void(PoolRecovery&)> damage;
        std::vector<int32_t> walk;
        int32_t next;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"killed between an upload and pool.dat",
         [](PoolRecovery& t) {
             t.upload("1", "1");
             t.save_table();
             t.upload("2", "2");
             // The record is set back to next 2 and end 1 after upload 2 was stored, so pool.dat
             // lags behind the index file by one.
             std::array<BDATA, 1> old{t.pool()};
             old[0].next = 2;
             old[0].end = 1;
             ASSERT_EQ(area_file_write_all("bbsdata/pool.dat", old), 0);
         },
         {1, 2}, 3, "files up to 2 were stored past next 2"},
        {"an index file emptied",
         [](PoolRecovery& t) {
             t.upload("1", "1");
             t.pool().next = 101;
             t.upload("101", "101");
             t.save_table();
             // The first file is emptied, but next lies in the second, so it stays 102 and only
             // 1-100 are given up.
             spit(t.idx_file(0), "");
         },
         {101}, 102, "p01_0000.idx is cut short; files 1-100 are lost"},
        {"the last index file missing",
         [](PoolRecovery& t) {
             t.upload("1", "1");
             t.pool().next = 101;
             t.upload("101", "101");
             t.save_table();
             // As with boards, the lost number 101 is not used again: next stays 102 though the
             // last upload left is 1.
             fs::remove(t.idx_file(1));
         },
         {1}, 102, "p01_0001.idx is missing; files 101-200 are lost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("pool/files");
        fs::create_directories("pool/files");
        fs::remove("errors/errors.txt");
        fs::remove("bbsdata/pool.dat");
        pool().next = 1;
        pool().end = 0;
        c.damage(*this);
        restart();
        EXPECT_EQ(walk(), c.walk);
        EXPECT_EQ(pool().next, c.next);
        EXPECT_NE(errors().find(c.logged), std::string::npos) << errors();
        // The next upload takes a number no stored file has.
        EXPECT_EQ(upload("after", "after"), c.next);
        // Compares the stored bytes too, so an upload written over or mixed with an older file
        // would be noticed.
        EXPECT_EQ(slurp(pl_path(&pool(), c.next)), "after");
    }
}

TEST_F(PoolRecovery, DamagedPoolDatIsAFatalErrorNamingIt)
{
    upload("1", "1");
    save_table();
    const std::string good = slurp("bbsdata/pool.dat");
    // Whole file contents instead of damage functions: nothing, three records and 17 bytes, and a
    // first record filled with 0x7f before intact ones.
    const std::pair<std::string, const char*> cases[] = {
        {"", "pool.dat (empty file)"},
        {good.substr(0, 256 * 3 + 17), "not a whole number"},
        {std::string(256, '\x7f') + good.substr(256), "record 0: in-use flag"},
    };
    for (const auto& [bytes, logged] : cases) {
        SCOPED_TRACE(logged);
        spit("bbsdata/pool.dat", bytes);
        fs::remove("errors/errors.txt");
        EXPECT_EQ(run_child([] { pl_init(&dirs[DIR_POOL]); }), 1);
        EXPECT_NE(errors().find(logged), std::string::npos) << errors();
        EXPECT_NE(errors().find("bbsdata/pool.dat"), std::string::npos) << errors();
    }
}

TEST_F(PoolRecovery, FailedPoolDatWriteTakesTheUploadBack)
{
    upload("1", "1");
    save_table();
    const std::string idx_before = slurp(idx_file(0));
    // pool.dat cannot be rewritten (as on a file system out of inodes).
    fs::rename("bbsdata/pool.dat", "pool.dat.keep");
    // A directory under that name makes replacing the file fail whatever rights the test runs
    // with, while the index file can still be written.
    fs::create_directory("bbsdata/pool.dat");
    const std::string tmp = pl_tmp_path(&pool());
    spit(tmp, "second");
    INDEX rec;
    pl_set_title(rec, "2", "c");
    out();
    EXPECT_EQ(pl_store_upload(&pool(), rec, tmp, "about\n"), 1);
    EXPECT_NE(out().find("[diskfull]"), std::string::npos);
    EXPECT_EQ(pool().next, 2);
    EXPECT_EQ(pool().end, 1);
    EXPECT_EQ(slurp(idx_file(0)), idx_before);
    // The upload had to be undone in two places, the index file above and the stored file here.
    EXPECT_FALSE(fs::exists(pl_path(&pool(), 2)));
    // The temporary file is back with its content, so the upload is not lost and could be stored
    // again.
    EXPECT_EQ(slurp(tmp), "second");

    // The directory has to go first, since a file cannot be renamed onto it.
    fs::remove("bbsdata/pool.dat");
    fs::rename("pool.dat.keep", "bbsdata/pool.dat");
    restart();
    EXPECT_EQ(pool().next, 2);
    EXPECT_EQ(upload("2", "two"), 2);
}

} // namespace
} // namespace kavo::test
