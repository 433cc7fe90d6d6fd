// Path joining, case-insensitive lookup of fixed names, wildcard matching and
// the private temporary directory with the per-line work files.
#include "core/files/paths.h"

#include "core/base/config.h"
#include "core/base/task.h"
#include "core/files/file_access.h"
#include "core/text/fixed_str.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace kavo {
namespace {

namespace fs = std::filesystem;

// Makes the file with one byte in it, or cuts an existing one down to that byte. The unnamed
// stream is closed at the end of the statement, so the file is complete when the call returns.
void touch(const fs::path& p)
{
    std::ofstream(p) << "x";
}

// Each test gets a new directory and a current task of its own. The tests overwrite the temp and
// help directory globals, so these are saved here and put back afterwards; otherwise later tests
// in the process would work with a removed directory.
class Paths : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "kavo_paths_XXXXXX").string();
        // mkdtemp writes the real name over the X's in place, so templ names the directory only
        // after this call.
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
        task_ = std::make_unique<TASK>();
        // The number shows up as the two digits 07 in the work file names checked below.
        task_->line_no = 7;
        saved_task_ = cur_task;
        cur_task = task_.get();
        saved_temp_ = temp_dir;
        saved_private_ = temp_private_dir;
        saved_helpdir_ = sys_def.helpdir;
    }
    void TearDown() override
    {
        cur_task = saved_task_;
        temp_dir = saved_temp_;
        temp_private_dir = saved_private_;
        sys_def.helpdir = saved_helpdir_;
        fs::remove_all(dir_);
    }

    fs::path dir_;
    std::unique_ptr<TASK> task_;
    TASK* saved_task_ = nullptr;
    std::string saved_temp_, saved_private_, saved_helpdir_;
};

TEST_F(Paths, MakePathJoinsWithSlash)
{
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"", "a.txt", "a.txt"},
        {"dir", "a.txt", "dir/a.txt"},
        {"dir/", "a.txt", "dir/a.txt"},
        {"dir\\", "a.txt", "dir/a.txt"},
        {"c:", "a.txt", "c:/a.txt"},
        // The trail byte 0x5C of a double-byte character is not a separator.
        {"\x95\x5c", "a.txt", "\x95\x5c/a.txt"},
    };
    for (auto [d, n, want] : cases) {
        EXPECT_EQ(make_path(d, n), want) << d;
        // The result is also left in the current task's path buffer, which the next make_path
        // overwrites.
        EXPECT_EQ(field_view(cur_task->path), want);
    }
}

TEST_F(Paths, PathThatDoesNotFitIsEmptyNotCut)
{
    std::string dir(70, 'd');
    EXPECT_EQ(make_path(dir, "12345678"), dir + "/12345678"); // 79 bytes fit
    // 70 + 1 + 9 = 80 bytes is one too many. An empty result is easy to refuse, while a cut one
    // could name some other file.
    EXPECT_EQ(make_path(dir, "123456789"), "");
    EXPECT_EQ(field_view(cur_task->path), "");
    EXPECT_EQ(open_retry(make_path(dir, "123456789"), O_RDONLY), -1);
}

TEST_F(Paths, SavedPathRestoresBuffer)
{
    make_path("board", "b01_0001.idx");
    {
        // The inner make_path overwrites the same task buffer; the guard puts the outer path back
        // when the block ends.
        SavedPath keep;
        make_path("other", "file");
    }
    EXPECT_EQ(field_view(cur_task->path), "board/b01_0001.idx");
}

TEST_F(Paths, WithoutLineUsesThreadBuffer)
{
    // With no current task there is no task buffer to write to. TearDown puts the saved task back,
    // so the test need not.
    cur_task = nullptr;
    EXPECT_EQ(make_path("x", "y"), "x/y");
}

TEST_F(Paths, FixedNamesFoundWhateverTheirCase)
{
    touch(dir_ / "LOGIN.HTM");
    touch(dir_ / "Welcome");
    touch(dir_ / "WELCOME");
    auto d = dir_.string();
    EXPECT_EQ(find_file_nocase(d, "login.htm"), d + "/LOGIN.HTM");
    EXPECT_EQ(find_file_nocase(d, "WELCOME"), d + "/WELCOME"); // exact match wins
    // Neither file matches exactly. Compared by bytes, 'E' (0x45) sorts before 'e' (0x65), so
    // WELCOME comes ahead of Welcome and the answer does not depend on directory order.
    EXPECT_EQ(find_file_nocase(d, "welcome"), d + "/WELCOME"); // first by name order
    EXPECT_EQ(find_file_nocase(d, "missing.txt"), std::nullopt);
    // A directory that does not exist gives the same empty answer as a missing file, not an
    // exception.
    EXPECT_EQ(find_file_nocase(d + "/nodir", "x"), std::nullopt);

    sys_def.helpdir = d;
    EXPECT_EQ(help_path("Login.htm"), d + "/LOGIN.HTM");
    // A file that does not exist keeps the case it is asked for.
    EXPECT_EQ(help_path("New.txt"), d + "/New.txt");

    // Double-byte characters compare byte for byte: the trail byte 0x61
    // ('a') does not match 0x41 ('A').
    touch(dir_ / "\x82\x61.txt");
    // The extension differs in case in both lookups and is folded in both; the trail byte alone
    // makes this one fail.
    EXPECT_EQ(find_file_nocase(d, "\x82\x41.TXT"), std::nullopt);
    EXPECT_EQ(find_file_nocase(d, "\x82\x61.TXT"), d + "/\x82\x61.txt");
}

TEST_F(Paths, WildcardMatching)
{
    // "*.*" also takes names without a dot, letter case is ignored, and "?" stands for one whole
    // double-byte character. "aXXbXXb" needs the star to stretch past the first b, since the
    // pattern must reach the end of the name.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"err*.*", "err9912.log", true},
        {"err*.*", "errors", true},
        {"*.*", "noext", true},
        {"k_*.tmp", "k_tmp01.tmp", true},
        {"k_*.tmp", "K_EDT02.TMP", true},
        {"k_*.tmp", "k_tmp01.tmp.bak", false},
        {"log_????.dat", "log_0001.dat", true},
        {"log_????.dat", "log_001.dat", false},
        {"?.txt", "\x93\xfa.txt", true},
        {"a*b", "aXXbXXb", true},
        {"a*b", "aXXbXXc", false},
        {"*.idx", "b01_0001.IDX", true},
    };
    for (auto [p, n, want] : cases)
        EXPECT_EQ(file_wild_match(p, n), want) << p << " / " << n;
}

TEST_F(Paths, PrivateTempDirAndLineFiles)
{
    temp_dir = dir_.string();
    ASSERT_EQ(temp_dir_init(), 0);
    std::string priv = temp_private_dir;
    ASSERT_FALSE(priv.empty());
    struct stat st {};
    // lstat does not follow links, so a link to a directory would fail the next check.
    ASSERT_EQ(lstat(priv.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(temp_dir_init(), 0); // an existing private dir is accepted

    // Needs the private directory set by temp_dir_init and the task's line number; it fills all
    // four name fields.
    ASSERT_EQ(set_line_temp_paths(), 0);
    EXPECT_EQ(field_view(cur_task->tmpfile), priv + "/k_tmp07.tmp");
    EXPECT_EQ(field_view(cur_task->edtfile), priv + "/k_edt07.tmp");
    EXPECT_EQ(field_view(cur_task->trnfile), priv + "/k_trn07.tmp");
    EXPECT_EQ(field_view(cur_task->cmdfile), priv + "/k_cmd07.tmp");
    EXPECT_EQ(temp_path("x.tmp"), priv + "/x.tmp");

    // Clean-up removes the work files of the private dir, nothing else.
    touch(fs::path(priv) / "k_tmp01.tmp");
    touch(fs::path(priv) / "K_EDT02.TMP");
    touch(fs::path(priv) / "keep.tmp");
    touch(dir_ / "k_tmp03.tmp");
    touch(fs::path(priv) / "k_rm02_01.tmp"); // received mail waits for processing
    // The two are k_tmp01.tmp and K_EDT02.TMP, whatever their case. The received mail file would
    // fit k_*.tmp as well, so clean-up must choose by narrower names than that.
    EXPECT_EQ(temp_cleanup(), 2);
    EXPECT_FALSE(fs::exists(fs::path(priv) / "k_tmp01.tmp"));
    EXPECT_TRUE(fs::exists(fs::path(priv) / "k_rm02_01.tmp"));
    EXPECT_TRUE(fs::exists(fs::path(priv) / "keep.tmp"));
    EXPECT_TRUE(fs::exists(dir_ / "k_tmp03.tmp"));

    // Work files never open through a planted link.
    fs::create_symlink(dir_ / "k_tmp03.tmp", fs::path(priv) / "k_trn07.tmp");
    // The link's target exists, so the refusal is due to the link itself. If it were followed,
    // O_TRUNC would empty a file outside the private directory.
    EXPECT_EQ(open_retry(field_view(cur_task->trnfile), O_RDWR | O_CREAT | O_TRUNC), -1);
    EXPECT_EQ(open_read(field_view(cur_task->trnfile)), -1);
    EXPECT_TRUE(fs::exists(dir_ / "k_tmp03.tmp"));
    // Judged by the path alone: the name is now a link leading out of the directory and still
    // counts as inside.
    EXPECT_TRUE(in_private_temp(field_view(cur_task->trnfile)));
    EXPECT_FALSE(in_private_temp((dir_ / "k_tmp03.tmp").string()));
}

TEST_F(Paths, UnsafePrivateDirRefused)
{
    temp_dir = dir_.string();
    // Must be the very name temp_dir_init builds from the root and the effective user id;
    // otherwise it would make a fresh directory and succeed.
    std::string priv = (dir_ / ("kavobbs-" + std::to_string(geteuid()))).string();
    // Open to others: refused.
    ASSERT_EQ(mkdir(priv.c_str(), 0755), 0);
    // The umask may take bits away from mkdir's mode, and the message below expects exactly 0755.
    chmod(priv.c_str(), 0755);
    temp_private_dir.clear();
    std::string why;
    EXPECT_EQ(temp_dir_init(&why), 1);
    EXPECT_TRUE(temp_private_dir.empty());
    EXPECT_EQ(why, priv + " has mode 0755; others must have no access to it (chmod 700)");
    // A link to somewhere else: refused.
    rmdir(priv.c_str());
    fs::create_directory(dir_ / "elsewhere");
    // The target has the accepted mode, so only the link can be the reason for the refusal.
    chmod((dir_ / "elsewhere").c_str(), 0700);
    fs::create_directory_symlink(dir_ / "elsewhere", priv);
    EXPECT_EQ(temp_dir_init(&why), 1);
    EXPECT_EQ(why, priv + " is a symbolic link; it must be a directory of its own (remove the link)");
    // A file in its place.
    fs::remove(priv);
    std::ofstream(priv) << "x";
    EXPECT_EQ(temp_dir_init(&why), 1);
    EXPECT_EQ(why, priv + " is not a directory (remove it)");
    // Its root missing.
    temp_dir = (dir_ / "nowhere").string();
    // Only the last directory is made, not its parents, so a missing root ends in the system's own
    // error text.
    EXPECT_EQ(temp_dir_init(&why), 1);
    EXPECT_NE(why.find("can't be made: No such file or directory"), std::string::npos) << why;
}

TEST_F(Paths, TempRootFromEnvironment)
{
    temp_dir.clear();
    std::string saved_tempdir = sys_def.tempdir;
    // The environment variable is reached only with both temp_dir and the configured directory
    // empty. The fixture does not save the configured one, so this test does.
    sys_def.tempdir.clear();
    const char* old = std::getenv("kavotmp");
    // Copied before setenv, which may invalidate the pointer from getenv. The pointer is then used
    // only to tell an unset variable from an empty one.
    std::string old_val = old ? old : "";
    setenv("kavotmp", dir_.c_str(), 1);
    EXPECT_EQ(temp_dir_init(), 0);
    EXPECT_EQ(temp_dir, dir_.string());
    if (old)
        setenv("kavotmp", old_val.c_str(), 1);
    else
        unsetenv("kavotmp");
    sys_def.tempdir = saved_tempdir;
}

TEST_F(Paths, LineFilesThatDoNotFitAreRefused)
{
    temp_private_dir = std::string(70, 't');
    // 70 + 1 + 11 bytes for "k_tmp07.tmp" make 82, too long for the field, which is left empty.
    EXPECT_EQ(set_line_temp_paths(), 1);
    EXPECT_EQ(field_view(cur_task->tmpfile), "");
}

} // namespace
} // namespace kavo
