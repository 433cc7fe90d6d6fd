// The converter runs on a temporary data directory: the usage, a whole
// conversion, the question for a file that looks new, and the refusals that
// keep the original data.
#include "tools/dmig/converter.h"

#include "tests/core/nkf_helper.h"
#include "tools/dmig/record_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace kavo {
namespace {

namespace fs = std::filesystem;
using texttest::read_file;
using texttest::TempDir;
using texttest::write_file;

// The console of a run: what it printed and the keys it is given.
std::string printed;
// Keys still to be pressed; con_key() takes them from the front.
std::string keys;

void con_write(std::string_view t) { printed.append(t); }

int con_key()
{
    if (keys.empty())
        return -1;
    // Without the cast a byte of 0x80 or more could come out negative and be mistaken for the -1
    // that means no key.
    const int c = static_cast<unsigned char>(keys.front());
    keys.erase(0, 1);
    return c;
}

// Runs the converter once on dir with the given key presses. The printed text is cleared first, so
// a test sees the output of its latest run. The default argument merely has to be something other
// than a request for the usage.
int convert(const ConverterKind& kind, const fs::path& dir, std::string answers = "",
            std::vector<std::string_view> args = {"go"})
{
    printed.clear();
    keys = std::move(answers);
    return converter_run(kind, args, dir.string(), ConverterConsole{con_write, con_key});
}

// n old user records; record i has serial i + 1 and, when marked, the
// current version at the version offset.
std::string old_users(int n, bool marked = false)
{
    std::string out;
    for (int i = 0; i < n; ++i) {
        std::string rec(olduser_size, '\0');
        rec[0] = static_cast<char>(i + 1);
        rec.replace(2, 4, "user");
        if (marked) {
            // The version is stored low byte first, so 0x00 0x02 is 0x200.
            rec[user_version_offset] = 0x00;
            rec[user_version_offset + 1] = 0x02;
        }
        out += rec;
    }
    return out;
}

// Directory iteration has no fixed order, so the names are sorted before they are compared.
std::vector<std::string> names(const fs::path& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

unsigned mode_of(const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()) & 0777u; }

TEST(Converter, UsageWithoutArgumentOrWithQuestionMark)
{
    TempDir dir;
    for (auto args : {std::vector<std::string_view>{}, std::vector<std::string_view>{"?x"}}) {
        EXPECT_EQ(convert(dmig_user_kind, dir.path(), "", args), 1);
        EXPECT_TRUE(printed.starts_with(
            "user data converter from KAVOBBS version 1.3x to version 2.00\nusage: dmig [arg]\n\tuser.dat\x82\xf0"));
        EXPECT_TRUE(printed.ends_with("\x8e\xc0\x8d\x73\x82\xb5\x82\xdc\x82\xb7\n"));
    }
    EXPECT_EQ(convert(dmig_host_kind, dir.path(), "", {}), 1);
    EXPECT_TRUE(printed.starts_with(
        "VELK data converter from KAVOBBS version 1.3x to version 2.00\nusage: dmig [arg]\n host.dat\x82\xf0"));
}

TEST(Converter, HostFileOfThirtyRecordsAndAPartialOne)
{
    TempDir dir;
    // Thirty whole records and 100 bytes of a broken one. The first byte of each record holds its
    // number, from 1 to 30, so that it can be found again after the conversion.
    std::string old_bytes(30 * oldhost_size + 100, '\0');
    for (std::size_t i = 0; i < 30; ++i)
        old_bytes[i * oldhost_size] = static_cast<char>(i + 1);
    write_file(dir.path() / "host.dat", old_bytes);
    // The file starts out readable by everyone, to show that both the new file and the backup end
    // up as 0600.
    fs::permissions(dir.path() / "host.dat", fs::perms(0644));

    EXPECT_EQ(convert(dmig_host_kind, dir.path()), 0);
    // One dot is printed per converted record; the partial record at the end gets none.
    EXPECT_EQ(printed, "renaming 'host.dat' to 'host.old'\nopening obsolete host data\n"
                       "opening new host data file\nconverting 'host.dat'" +
                           std::string(30, '.') + "\n");
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"host.dat", "host.old"}));
    EXPECT_EQ(read_file(dir.path() / "host.old"), old_bytes);
    const std::string got = read_file(dir.path() / "host.dat");
    // The new file holds whole records alone, and the 100 left-over bytes survive in host.old.
    ASSERT_EQ(got.size(), 30 * host_size);
    // Record 30 starts at index 29 and still carries its number, so the order is kept and nothing
    // has shifted.
    EXPECT_EQ(got[29 * host_size], 30);
    EXPECT_EQ(got[29 * host_size + 205], 0x02); // version 0x200
    EXPECT_EQ(mode_of(dir.path() / "host.dat"), 0600u);
    EXPECT_EQ(mode_of(dir.path() / "host.old"), 0600u);
}

TEST(Converter, ShortFileConvertsNothing)
{
    TempDir dir;
    // One byte less than a record: the run succeeds, prints no dot and leaves an empty new file.
    write_file(dir.path() / "user.dat", std::string(olduser_size - 1, 'x'));
    EXPECT_EQ(convert(dmig_user_kind, dir.path()), 0);
    EXPECT_TRUE(printed.ends_with("converting 'user.dat'\n"));
    EXPECT_EQ(read_file(dir.path() / "user.dat"), "");
}

TEST(Converter, RefusesWhenTheOldNameIsTakenOrTheFileIsMissing)
{
    TempDir dir;
    // With no user.dat the rename is the step that fails, so a missing file gives the same message
    // as a taken backup name.
    EXPECT_EQ(convert(dmig_user_kind, dir.path()), 1);
    EXPECT_EQ(printed, "renaming 'user.dat' to 'user.old'\ncan't rename 'user.dat' to 'user.old'\n");

    const std::string data = old_users(2);
    write_file(dir.path() / "user.dat", data);
    write_file(dir.path() / "user.old", "earlier backup");
    // An existing user.old is never overwritten: the run stops before it changes either file.
    EXPECT_EQ(convert(dmig_user_kind, dir.path()), 1);
    EXPECT_EQ(printed, "renaming 'user.dat' to 'user.old'\ncan't rename 'user.dat' to 'user.old'\n");
    EXPECT_EQ(read_file(dir.path() / "user.dat"), data);
    EXPECT_EQ(read_file(dir.path() / "user.old"), "earlier backup");
}

TEST(Converter, FileThatLooksNewAsksOnceAndNoRestoresIt)
{
    const std::string data = old_users(3, true);
    // No, an unrelated key and no key at all are treated alike: anything but yes aborts.
    for (std::string answer : {"n", "x", ""}) {
        TempDir dir;
        write_file(dir.path() / "user.dat", data);
        EXPECT_EQ(convert(dmig_user_kind, dir.path(), answer), 1) << answer;
        // The dot shows that the question comes up at the first record, after the rename, so
        // aborting has to move the original back.
        EXPECT_TRUE(printed.ends_with("converting 'user.dat'."
                                      "\nThis file looks like a new data format.  Do anyway <Y/[N]>?Aborted\n"));
        EXPECT_EQ(names(dir.path()), std::vector<std::string>{"user.dat"}); // no .old, no temporary file
        EXPECT_EQ(read_file(dir.path() / "user.dat"), data);
    }
    TempDir dir;
    write_file(dir.path() / "user.dat", data);
    // All three records carry the new version but just one key is supplied. A second question
    // would get -1 and abort, so success shows that the answer holds for the rest of the file.
    EXPECT_EQ(convert(dmig_user_kind, dir.path(), "Y"), 0);
    EXPECT_TRUE(printed.ends_with("converting 'user.dat'.\nThis file looks like a new data format.  "
                                  "Do anyway <Y/[N]>?..\n"));
    EXPECT_EQ(read_file(dir.path() / "user.dat").size(), 3 * user_size);
}

TEST(Converter, SecondRunKeepsTheFirstBackup)
{
    TempDir dir;
    const std::string data = old_users(2);
    write_file(dir.path() / "user.dat", data);
    ASSERT_EQ(convert(dmig_user_kind, dir.path()), 0);
    const std::string converted = read_file(dir.path() / "user.dat");
    // The "y" does not help here: the rename to user.old fails before any question is asked, so
    // the first backup still holds the original records.
    EXPECT_EQ(convert(dmig_user_kind, dir.path(), "y"), 1);
    EXPECT_EQ(read_file(dir.path() / "user.old"), data);
    EXPECT_EQ(read_file(dir.path() / "user.dat"), converted);
}

} // namespace
} // namespace kavo
