// Retrying sharing opens, atomic rewrites, renames by extension, numbered
// file ranges and the host queries.
#include "core/base/task.h"
#include "core/files/file_access.h"
#include "core/files/paths.h"
#include "core/text/fixed_str.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace kavo {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty string here, the same as an empty file, so a test
// that cares about the difference has to check existence itself.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates the file or cuts an existing one to nothing first. The stream closes on return, so the
// bytes are on the file before the next statement opens it.
void spit(const fs::path& p, std::string_view text)
{
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Gives each test its own temporary directory as the working directory and a short retry policy.
// Both are process-wide settings, so SetUp keeps the old values and TearDown puts them back.
class FileAccess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X's in place, so the template has to be a writable string and
        // holds the real name afterwards.
        std::string templ = (fs::temp_directory_path() / "kavo_fa_XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        old_cwd_ = fs::current_path();
        fs::current_path(dir_); // error reports land in ./errors
        fs::create_directory(dir_ / "errors");
        // Small values let the tests that expect a refused open reach their time-out quickly. The
        // call returns the policy it replaces.
        saved_policy_ = set_open_retry_policy({3, std::chrono::milliseconds(20)});
    }
    void TearDown() override
    {
        set_open_retry_policy(saved_policy_);
        // The process leaves the directory before it is removed, so later tests don't start from a
        // working directory that is gone.
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
    }
    std::string file(std::string_view name) const { return (dir_ / name).string(); }

    fs::path dir_;
    fs::path old_cwd_;
    OpenRetryPolicy saved_policy_;
};

TEST_F(FileAccess, SharingMatrixBetweenOpens)
{
    spit(file("d.dat"), "data");
    // The flags of an open that is held, those of a second open tried meanwhile, and whether the
    // second has to be refused.
    struct Case {
        int first, second;
        bool conflict;
    };
    // Two read-only opens may share the file. As soon as either side writes, the second is
    // refused, and appending counts as writing.
    const Case cases[] = {
        {O_RDONLY, O_RDONLY, false},
        {O_RDONLY, O_RDWR, true},
        {O_RDWR, O_RDONLY, true},
        {O_RDWR, O_RDWR, true},
        {O_WRONLY | O_APPEND, O_RDONLY, true},
    };
    // Four of the five cases end in a refusal, so the policy is cut to a single try without a
    // pause.
    set_open_retry_policy({1, std::chrono::milliseconds(0)});
    for (const auto& c : cases) {
        int a = open_retry(file("d.dat"), c.first);
        ASSERT_GE(a, 0);
        int b = open_retry(file("d.dat"), c.second);
        EXPECT_EQ(b < 0, c.conflict) << c.first << " then " << c.second;
        // In the conflict cases b is negative here; close_fd accepts that.
        close_fd(b);
        // Plain reads are never refused.
        int r = open_read(file("d.dat"));
        EXPECT_GE(r, 0);
        close_fd(r);
        close_fd(a);
    }
}

TEST_F(FileAccess, HeldFileTimesOutWithNoticeAndIsNotTruncated)
{
    spit(file("held.dat"), "keep me");
    int a = open_retry(file("held.dat"), O_RDWR);
    ASSERT_GE(a, 0);
    // O_TRUNC may take effect only after the sharing check has passed. If the system open itself
    // truncated, the contents would be lost although the call returns -1. Mode "w" below has the
    // same rule.
    EXPECT_EQ(open_retry(file("held.dat"), O_RDWR | O_CREAT | O_TRUNC), -1);
    EXPECT_EQ(fopen_retry(file("held.dat"), "w"), nullptr);
    close_fd(a);
    EXPECT_EQ(slurp(file("held.dat")), "keep me");
    // The time-out was recorded as error 29 with the path.
    std::string log = slurp(dir_ / "errors" / "errors.txt");
    EXPECT_NE(log.find("held.dat"), std::string::npos) << log;

    // Once free, the truncating open works.
    std::FILE* fp = fopen_retry(file("held.dat"), "w");
    ASSERT_NE(fp, nullptr);
    close_file(fp);
    EXPECT_EQ(slurp(file("held.dat")), "");
}

TEST_F(FileAccess, SecondThreadWaitsUntilFirstCloses)
{
    // The waiting allowed here has to outlast the 100 ms for which the first descriptor is held
    // below, or the second open would time out.
    set_open_retry_policy({200, std::chrono::milliseconds(10)});
    int a = open_retry(file("shared.dat"), O_RDWR | O_CREAT);
    ASSERT_GE(a, 0);
    std::atomic<bool> released{false};
    std::atomic<bool> opened_while_held{false};
    std::atomic<bool> attempted{false};
    int b = -1;
    std::thread other([&] {
        attempted = true;
        b = open_retry(file("shared.dat"), O_RDWR | O_APPEND);
        if (b >= 0 && !released)
            opened_while_held = true;
    });
    // The pause starts only once the other thread is running, which gives its open time to meet
    // the held file.
    while (!attempted)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Set before the close: a thread that gets in right after the close then sees true. The other
    // way round, a correct open could be counted as one made while held.
    released = true;
    close_fd(a);
    // b is a plain int written by the other thread, so it may be read only after the join.
    other.join();
    EXPECT_GE(b, 0);
    EXPECT_FALSE(opened_while_held);
    close_fd(b);
}

TEST_F(FileAccess, WritersOfTwoThreadsNeverOverlap)
{
    // Each thread appends whole records under its own sharing open; the file
    // must end up with every record intact.
    set_open_retry_policy({1000, std::chrono::milliseconds(1)});
    constexpr int per_thread = 50;
    // An ASSERT in a lambda leaves just the lambda, so a thread that fails to open stops early and
    // the line count at the end is short.
    auto writer = [&](char tag) {
        for (int i = 0; i < per_thread; ++i) {
            std::FILE* fp = fopen_retry(file("log.txt"), "a");
            ASSERT_NE(fp, nullptr);
            std::string rec(64, tag);
            rec += '\n';
            // Flushing after every character turns a record into 65 separate writes, so two
            // writers inside the file at once would very likely mix their letters.
            for (char c : rec)
                std::fputc(c, fp), std::fflush(fp);
            close_file(fp);
        }
    };
    std::thread t1(writer, 'a'), t2(writer, 'b');
    t1.join();
    t2.join();
    std::istringstream in(slurp(file("log.txt")));
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        // The length is asserted first because the next check reads line[0].
        ASSERT_EQ(line.size(), 64u);
        // A record holds one repeated letter: "aab" would give position 2, an unmixed line gives
        // npos.
        EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos) << line;
    }
    EXPECT_EQ(n, 2 * per_thread);
}

TEST_F(FileAccess, StreamModesAndCloseOnExec)
{
    EXPECT_EQ(fopen_retry(file("none.txt"), "r"), nullptr);
    // An unknown or empty mode is refused before anything is created, which the existence check
    // below confirms.
    EXPECT_EQ(fopen_retry(file("x.txt"), "x"), nullptr);
    EXPECT_EQ(fopen_retry(file("x.txt"), ""), nullptr);
    EXPECT_FALSE(fs::exists(file("x.txt")));

    std::FILE* w = fopen_retry(file("m.txt"), "wb");
    ASSERT_NE(w, nullptr);
    std::fputs("one", w);
    close_file(w);
    std::FILE* a = fopen_retry(file("m.txt"), "a+");
    ASSERT_NE(a, nullptr);
    std::fputs("two", a);
    close_file(a);
    EXPECT_EQ(slurp(file("m.txt")), "onetwo");

    std::FILE* r = fopen_retry(file("m.txt"), "r+b");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::fgetc(r), 'o');
    close_file(r);

    int fd = open_retry(file("m.txt"), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Without this flag a program started by exec would inherit the descriptor and keep the file
    // open.
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    close_fd(fd);
    int rd = open_read(file("m.txt"));
    EXPECT_TRUE(fcntl(rd, F_GETFD) & FD_CLOEXEC);
    close_fd(rd);
    std::FILE* fr = fopen_read(file("m.txt"));
    ASSERT_NE(fr, nullptr);
    close_file(fr);
    EXPECT_EQ(fopen_read(file("none.txt")), nullptr);
    EXPECT_EQ(open_read(""), -1);
    // Closing a descriptor or stream that was never opened is allowed, so callers need no check
    // after a failed open.
    close_fd(-1);
    close_file(nullptr);
}

TEST_F(FileAccess, AtomicWriterReplacesWholeOrNothing)
{
    spit(file("user.dat"), "old");
    {
        // The inner blocks matter: the writer's destructor runs at the closing brace, before the
        // contents are checked again.
        AtomicFileWriter w(file("user.dat"));
        ASSERT_TRUE(w.ok());
        EXPECT_TRUE(w.write("new contents"));
        EXPECT_EQ(slurp(file("user.dat")), "old"); // nothing visible before commit
        EXPECT_TRUE(w.commit());
    }
    EXPECT_EQ(slurp(file("user.dat")), "new contents");
    {
        AtomicFileWriter w(file("user.dat"));
        ASSERT_TRUE(w.ok());
        w.write("half");
        // destroyed without commit: an abandoned rewrite
    }
    EXPECT_EQ(slurp(file("user.dat")), "new contents");
    // Counts regular files directly in the directory, so "errors" is left out and user.dat alone
    // gives 1.
    int files = 0;
    for (auto& e : fs::directory_iterator(dir_))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1) << "temporary files left behind";

    // With no directory to write in, the writer starts out failed, and later calls return false.
    AtomicFileWriter bad(file("no_such_dir/x.dat"));
    EXPECT_FALSE(bad.ok());
    EXPECT_FALSE(bad.write("x"));
    EXPECT_FALSE(bad.commit());
}

TEST_F(FileAccess, RenameExtension)
{
    fs::create_directory(dir_ / "errors2");
    auto d = dir_ / "errors2";
    spit(d / "err9912.log", "1");
    spit(d / "err.a.b", "2");
    spit(d / "errnodot", "3");
    spit(d / "other.log", "4");
    // A task of its own lets the test see whether rename_ext disturbs the path that make_path
    // stored in the current task.
    TASK t;
    TASK* saved = cur_task;
    cur_task = &t;
    make_path("keep", "this");
    // The name is cut at its first dot, so "err.a.b" becomes "err.txt", and the pattern also takes
    // "errnodot", which has no dot at all.
    EXPECT_EQ(rename_ext(d.string(), "err*.*", ".txt"), 0);
    EXPECT_EQ(field_view(t.path), "keep/this");
    cur_task = saved;
    EXPECT_TRUE(fs::exists(d / "err9912.txt"));
    EXPECT_TRUE(fs::exists(d / "err.txt"));
    EXPECT_TRUE(fs::exists(d / "errnodot.txt"));
    EXPECT_TRUE(fs::exists(d / "other.log"));
    EXPECT_FALSE(fs::exists(d / "err9912.log"));

    // Nothing matched, which is reported as 1, the same result as a refused rename.
    EXPECT_EQ(rename_ext(d.string(), "zz*.*", ".txt"), 1);

    // An existing file of the new name is never overwritten.
    spit(d / "dup.log", "new");
    spit(d / "dup.txt", "old");
    EXPECT_EQ(rename_ext(d.string(), "dup.log", ".txt"), 1);
    EXPECT_EQ(slurp(d / "dup.txt"), "old");
    EXPECT_EQ(slurp(d / "dup.log"), "new");
}

TEST_F(FileAccess, FileNumbers)
{
    // The number is the four digits that end the name before its extension. The underscore isn't
    // needed, and a non-digit among the four, or too few characters, gives -1.
    const std::pair<const char*, int> cases[] = {
        {"log_0003.dat", 3}, {"b01_0100.idx", 100}, {"log_9999", 9999},
        {"log_12x4.dat", -1}, {"log_", -1}, {"", -1}, {"mail0001.idx", 1},
    };
    for (auto [name, n] : cases)
        EXPECT_EQ(file_number(name), n) << name;

    int lo = 0, hi = 0;
    // With no matching file both bounds are set to -1, replacing the zeros they start with.
    EXPECT_EQ(file_number_range(file("log_*.dat"), lo, hi), 0);
    EXPECT_EQ(lo, -1);
    EXPECT_EQ(hi, -1);
    spit(file("log_0010.dat"), "");
    spit(file("log_0003.dat"), "");
    spit(file("log_abcd.dat"), "");
    spit(file("lag_0001.dat"), "");
    // Of the four files, "log_abcd.dat" has no number and "lag_0001.dat" doesn't fit the pattern,
    // leaving 3 and 10.
    EXPECT_EQ(file_number_range(file("log_*.dat"), lo, hi), 2);
    EXPECT_EQ(lo, 3);
    EXPECT_EQ(hi, 10);
}

TEST_F(FileAccess, HostQueries)
{
    // Starting from -1 shows that the call really stored both values.
    std::int64_t total = -1, avail = -1;
    EXPECT_EQ(disk_space_kb(dir_.string(), total, avail), 0);
    EXPECT_GT(total, 0);
    EXPECT_GE(avail, 0);
    EXPECT_LE(avail, total);
    EXPECT_EQ(disk_space_kb(file("no/such/dir"), total, avail), 1);
    EXPECT_GT(avail_mem(), 0);
}

TEST_F(FileAccess, RenameNoReplace)
{
    spit(file("a"), "a");
    spit(file("b"), "b");
    // The refused rename has to leave "a" in place too, since the next rename still moves it to
    // "c".
    EXPECT_FALSE(rename_noreplace(file("a"), file("b")));
    EXPECT_EQ(slurp(file("b")), "b");
    EXPECT_TRUE(rename_noreplace(file("a"), file("c")));
    EXPECT_EQ(slurp(file("c")), "a");
}

} // namespace
} // namespace kavo
