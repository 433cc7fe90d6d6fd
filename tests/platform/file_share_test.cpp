// Deny-write sharing opens and directory listing of the platform layer.
#include "platform/dir_list.h"
#include "platform/file_share.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kavo {
namespace {

namespace fs = std::filesystem;

class PlatformFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "kavo_pf_XXXXXX").string();
        // mkdtemp writes the final name over the six X in place, so it needs the string's own
        // writable buffer, which then holds the path.
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string file(std::string_view n) const { return (dir_ / n).string(); }
    static std::string slurp(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path dir_;
};

TEST_F(PlatformFiles, SharingViolationIsDistinguished)
{
    ShareOpen w = share_open(file("f"), O_RDWR | O_CREAT, 0600, false);
    ASSERT_GE(w.fd, 0);
    // The writer is still open, so even a read-only open from the same process is turned away, and
    // the result says that sharing was the reason.
    ShareOpen r = share_open(file("f"), O_RDONLY, 0600, false);
    EXPECT_LT(r.fd, 0);
    EXPECT_TRUE(r.sharing_violation);
    ShareOpen missing = share_open(file("none"), O_RDONLY, 0600, false);
    EXPECT_LT(missing.fd, 0);
    EXPECT_FALSE(missing.sharing_violation);
    EXPECT_EQ(missing.error, ENOENT);
    fd_close(w.fd);
    // The same open succeeds once the writer is closed, so the refusal ends with the descriptor.
    r = share_open(file("f"), O_RDONLY, 0600, false);
    EXPECT_GE(r.fd, 0);
    fd_close(r.fd);

    fs::create_symlink(file("f"), file("link"));
    // With true as the last argument a symbolic link is refused although its target could be
    // opened, and the failure must not pass for a sharing violation, which a caller might take as
    // a reason to retry.
    ShareOpen via_link = share_open(file("link"), O_RDONLY, 0600, true);
    EXPECT_LT(via_link.fd, 0);
    EXPECT_FALSE(via_link.sharing_violation);
    EXPECT_EQ(plain_open_read(file("link"), true), -1);
}

TEST_F(PlatformFiles, ListingSortedWithAttributes)
{
    std::ofstream(file("b.txt")) << "12345";
    std::ofstream(file("A.txt")) << "";
    std::ofstream(file("a.txt")) << "1";
    fs::create_directory(file("sub"));
    fs::create_symlink(file("b.txt"), file("c.lnk"));
    std::vector<DirEntry> list;
    ASSERT_TRUE(list_dir(dir_.string(), list));
    std::vector<std::string> names;
    for (const auto& e : list)
        names.push_back(e.name);
    // The order is by byte value, so "A.txt" (0x41) comes before "a.txt" (0x61). The checks below
    // rely on these positions.
    EXPECT_EQ(names, (std::vector<std::string>{"A.txt", "a.txt", "b.txt", "c.lnk", "sub"}));
    EXPECT_EQ(list[2].size, 5);
    EXPECT_TRUE(list[2].is_regular);
    EXPECT_GT(list[2].mtime, 0u);
    EXPECT_TRUE(list[3].is_symlink);
    // The size is that of the target, "12345". The link's own size would be the length of the full
    // path stored in it, which is more than 5.
    EXPECT_EQ(list[3].size, 5);
    EXPECT_TRUE(list[4].is_dir);
    // A failed listing also empties the vector, which still held the five entries from above.
    EXPECT_FALSE(list_dir(file("none"), list));
    EXPECT_TRUE(list.empty());
}

TEST_F(PlatformFiles, TempFilesAndRenames)
{
    std::string p;
    int fd = create_temp_file(dir_.string(), ".x.", p);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    // rfind with position 0 tests for a prefix: the name lies in the asked directory and starts
    // with ".x.".
    EXPECT_EQ(p.rfind(dir_.string() + "/.x.", 0), 0u);
    fd_close(fd);
    std::ofstream(file("t")) << "t";
    // The refused rename must leave the temporary file where it was, because the next line moves
    // the same path.
    EXPECT_FALSE(rename_noreplace_path(p, file("t")));
    EXPECT_TRUE(rename_replace_path(p, file("t")));
    // Zero bytes show that the empty temporary file took the place of the one-byte "t".
    EXPECT_EQ(fs::file_size(file("t")), 0u);
    EXPECT_TRUE(remove_path(file("t")));
    // Clearing errno makes sure that ENOENT comes from this second removal and not from an earlier
    // call.
    errno = 0;
    EXPECT_FALSE(remove_path(file("t")));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(PlatformFiles, CreatingOpensKeepAnExistingFileAndMakeAMissingOne)
{
    std::ofstream(file("log")) << "kept";
    // O_CREAT without O_TRUNC must not empty a file that exists; with O_APPEND the "+" lands after
    // "kept".
    ShareOpen so = share_open(file("log"), O_WRONLY | O_CREAT | O_APPEND, 0600, true);
    ASSERT_GE(so.fd, 0);
    ASSERT_EQ(write(so.fd, "+", 1), 1);
    fd_close(so.fd);
    EXPECT_EQ(slurp(file("log")), "kept+");
    so = share_open(file("new"), O_WRONLY | O_CREAT, 0600, true);
    ASSERT_GE(so.fd, 0);
    fd_close(so.fd);
    EXPECT_EQ(fs::status(file("new")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // O_EXCL still refuses a file that is there.
    EXPECT_LT(share_open(file("log"), O_WRONLY | O_CREAT | O_EXCL, 0600, true).fd, 0);
}

TEST_F(PlatformFiles, UnnamedFilesTakeANameOnlyWhenItIsFree)
{
    const int fd = create_unnamed_file(dir_.string());
    // Not every file system can create a file without a name, so a failure here skips the test.
    if (fd < 0)
        GTEST_SKIP() << "no unnamed files on this file system";
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ASSERT_EQ(write(fd, "whole", 5), 5);
    // The five bytes are written, yet the directory still has no entry at all.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 0);
    std::ofstream(file("taken")) << "other";
    // A taken name is refused with EEXIST and its file stays untouched; the descriptor remains
    // usable, so it can be linked under another name below.
    EXPECT_FALSE(link_new_name(fd, file("taken")));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(slurp(file("taken")), "other");
    EXPECT_TRUE(link_new_name(fd, file("free")));
    fd_close(fd);
    // Having a name now, the file survives the closing of its descriptor.
    EXPECT_EQ(slurp(file("free")), "whole");
}

TEST_F(PlatformFiles, DirectoryFlushesAskedAtOnceAllSucceed)
{
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            // The stream is a temporary that closes at the end of this statement, so the file is
            // complete before the directory is flushed.
            std::ofstream(file("f" + std::to_string(i))) << i;
            good += dir_sync(dir_.string()) ? 1 : 0;
        });
    for (auto& t : threads)
        t.join();
    // The count is read after the joins, so all 16 flushes have reported by then.
    EXPECT_EQ(good, 16);
    EXPECT_FALSE(dir_sync((dir_ / "missing").string()));
}

} // namespace
} // namespace kavo
