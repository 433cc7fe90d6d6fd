// System areas: system.dat created with the defaults, forced fields, rights
// that follow the configuration, the registration table of set-ups, and the
// errors area.
#include "areas/tree/access.h"
#include "areas/tree/errors_area.h"
#include "areas/tree/system_areas.h"
#include "areas/tree/tree_load.h"
#include "core/base/time_format.h"

#include "tests/areas/area_fixture.h"

#include <gtest/gtest.h>

namespace kavo::test {
namespace {

// Sets up configuration, files and registered handlers in a scratch area tree, calls dir_init, and
// then compares the tables in memory with the bytes on disk. The two are checked apart because
// forced values are corrected in sysareas while the file keeps what it held. Configuration and
// area_setups have to be filled in before dir_init, which reads them. The error-list tests skip
// dir_init and hand a local record to errors_init. Calls to output() whose result is dropped
// discard earlier text, so the next check sees only its own.
class SystemTest : public AreaTest {};

std::array<int16_t, 10> flags_of(const BDATA& a)
{
    // The copy lets a whole row of rights be compared at once; the slot number is the user level,
    // 0 for a guest up to 9 for the sysop.
    return a.flag;
}

TEST_F(SystemTest, MissingFileGetsThirteenDefaultRecords)
{
    // Both mail services are switched on before dir_init, because the rights of their areas depend
    // on these settings.
    uucp_def.uucp_mail = 1;
    pop_def.pop_mail = 1;
    dir_init();
    ASSERT_EQ(fs::file_size("bbsdata/system.dat"), 13u * 256);
    // The buffer has room for 20 records, so a result of 13 reflects the file and not a full
    // buffer.
    std::array<BDATA, 20> disk{};
    ASSERT_EQ(area_file_read("bbsdata/system.dat", disk), 13);
    for (int i = 0; i < 13; ++i) {
        const BDATA& d = disk[static_cast<std::size_t>(i)];
        EXPECT_EQ(field_view(d.name), system_default_names[static_cast<std::size_t>(i)]);
        EXPECT_EQ(field_view(d.title), field_view(d.name));
        EXPECT_EQ(field_view(d.directory), field_view(d.name));
        // Serials count from 1 while slots count from 0: slot 0 holds serial 1 and slot 12 holds
        // serial 13.
        EXPECT_EQ(d.serial, i + 1);
        EXPECT_EQ(d.kind, AREA_SYSTEM);
    }
    using F = std::array<int16_t, 10>;
    EXPECT_EQ(flags_of(disk[SYS_USER]), F({3, 3, 3, 3, 3, 3, 3, 3, 3, 3}));
    EXPECT_EQ(flags_of(disk[SYS_ERRORS]), F({0, 0, 0, 0, 0, 0, 0, 0, 0, 3}));
    EXPECT_EQ(flags_of(disk[SYS_UUCP]), F({0, 0, 0, 0, 0, 0, 0, 0, 0, 3}));
    // Only levels 0 and 9 get 3: guests may sign up, levels 1 to 8 have no access, and the sysop
    // keeps full access.
    EXPECT_EQ(flags_of(disk[SYS_SIGNUP]), F({3, 0, 0, 0, 0, 0, 0, 0, 0, 3}));
    EXPECT_EQ(disk[SYS_MBOX].auto_delete, 20);
    EXPECT_EQ(disk[SYS_VOICE].end, 20);

    // Records 13-19: in use, never listable.
    EXPECT_EQ(sysareas[15].empty, 0);
    EXPECT_EQ(field_view(sysareas[15].name), "");
    // Level 9 is the one the defaults above leave open everywhere, so the refusal below cannot be
    // blamed on too low a level.
    task().login_level = 9;
    EXPECT_EQ(area_can_list(&sysareas[15]), 0);

    // A guest sees sign-up, not errors, network or UUCP.
    task().login_level = 0;
    // Both levels are lowered, so the result does not depend on which of the two area_can_list
    // consults.
    task().user.level = 0;
    EXPECT_EQ(area_can_list(&sysareas[SYS_SIGNUP]), 1);
    EXPECT_EQ(area_can_list(&sysareas[SYS_ERRORS]), 0);
    EXPECT_EQ(area_can_list(&sysareas[SYS_VELK]), 0);
    EXPECT_EQ(area_can_list(&sysareas[SYS_UUCP]), 0);
}

TEST_F(SystemTest, StoredRecordsKeepTheirFieldsButNotTheForcedOnes)
{
    std::array<BDATA, 13> disk{};
    for (int i = 0; i < 13; ++i) {
        BDATA& d = disk[static_cast<std::size_t>(i)];
        field_set(d.name, "n" + std::to_string(i));
        // Second bytes such as 0x5e and 0x43 lie in the ASCII range, so the title survives only if
        // it is carried over byte for byte.
        field_set(d.title, "\x83\x5e\x83\x43\x83\x67\x83\x8b"); // タイトル
        field_set(d.directory, "sys" + std::to_string(i));
        // The value 2 differs from the 3 and 0 of the default rows checked above, so finding it
        // after dir_init shows that it came from the file.
        d.flag.fill(2);
        d.empty = 1;
        d.mnotes = 9;
        d.kind = 1;
        d.index = 40;
        d.serial = 77;
        d.auto_delete = 55;
    }
    // With every stored flag at 0, a nonzero slot 9 after loading can only come from the
    // configuration.
    disk[SYS_UUCP].flag.fill(0);
    ASSERT_EQ(area_file_write_all("bbsdata/system.dat", disk), 0);
    uucp_def.uucp_mail = 1;
    pop_def.pop_mail = 0;
    dir_init();
    const BDATA& u = sysareas[SYS_USER];
    EXPECT_EQ(field_view(u.name), "n0");
    EXPECT_EQ(field_view(u.title), "\x83\x5e\x83\x43\x83\x67\x83\x8b");
    EXPECT_EQ(field_view(u.directory), "sys0");
    EXPECT_EQ(u.flag[3], 2);
    EXPECT_EQ(u.auto_delete, 55);
    EXPECT_EQ(u.empty, 0);
    EXPECT_EQ(u.mnotes, 0);
    EXPECT_EQ(u.kind, AREA_SYSTEM);
    // Place and serial follow the slot, not the file: the stored 40 and 77 become 0 and 1 for slot
    // 0.
    EXPECT_EQ(u.index, 0);
    EXPECT_EQ(u.serial, 1);
    // The stored records set no handlers, so dir_init has to install them after reading.
    EXPECT_EQ(u.save, &system_save);
    EXPECT_EQ(u.labels, &system_labels);
    // UUCP mail on: the sysop's flag comes back whatever the file holds;
    // POP mail off: hidden even from the sysop.
    EXPECT_EQ(sysareas[SYS_UUCP].flag[9], FLAG_WRITE);
    EXPECT_EQ(sysareas[SYS_UUCP].flag[8], FLAG_HIDDEN);
    // All ten flags were stored as 2, yet the switched-off service clears the whole row, not just
    // the sysop's slot.
    EXPECT_EQ(sysareas[SYS_POP].flag, (std::array<int16_t, 10>{}));
    EXPECT_EQ(sysareas[SYS_VELK].flag[9], FLAG_WRITE);
    // Nothing was rewritten: the file still holds what it held.
    std::array<BDATA, 13> back{};
    ASSERT_EQ(area_file_read("bbsdata/system.dat", back), 13);
    EXPECT_EQ(back[0].serial, 77);
}

BDATA* g_setup_seen[13];
// Files the area under its own index, so dir_init must have set index, within 0 to 12, before it
// runs the set-up. The replaced read answers 42, which the default handler, returning 0, cannot be
// mistaken for.
void note_setup(BDATA* a)
{
    g_setup_seen[a->index] = a;
    a->read = [](BDATA*, const char*) { return 42; };
}

TEST_F(SystemTest, RegisteredSetUpsFillTheirSlotsAndTheRestAnswerTypeoff)
{
    // The table is global, so pointers from an earlier run are cleared before they could satisfy
    // the checks.
    std::fill(std::begin(g_setup_seen), std::end(g_setup_seen), nullptr);
    area_setups.system[SYS_TOPIC] = note_setup;
    area_setups.system[SYS_POP] = note_setup;
    // Being static, the variable is reachable from the lambda without a capture, which keeps the
    // lambda convertible to a plain function pointer.
    static BDATA* board_category = nullptr;
    area_setups.boards = [](BDATA* cat) { board_category = cat; };
    dir_init();
    EXPECT_EQ(g_setup_seen[SYS_TOPIC], &sysareas[SYS_TOPIC]);
    EXPECT_EQ(g_setup_seen[SYS_POP], &sysareas[SYS_POP]);
    EXPECT_EQ(board_category, &dirs[DIR_BOARD]);
    EXPECT_EQ(sysareas[SYS_TOPIC].read(&sysareas[SYS_TOPIC], nullptr), 42);
    output();
    BDATA& info = sysareas[SYS_INFO];
    EXPECT_EQ(info.read(&info, nullptr), 0);
    info.welcome(&info);
    info.list(&info, "x");
    // One message each from read, welcome and list, which shows that a slot without a set-up still
    // has callable handlers.
    EXPECT_EQ(output(), "[43][43][43]");
    EXPECT_EQ(info.add(&info, nullptr), 1); // the interpreter prints typeoff
    EXPECT_EQ(output(), "");
    EXPECT_EQ(info.www(nullptr, &info, "TAG", nullptr), WWW_UNKNOWN);
    // The game category: welcome quiet, the rest typeoff, add refused.
    BDATA& game = dirs[DIR_GAME];
    game.welcome(&game);
    EXPECT_EQ(output(), "");
    game.policy(&game);
    EXPECT_EQ(output(), "[43]");
    EXPECT_EQ(game.add(&game, nullptr), 1);
}

TEST_F(SystemTest, SaveWritesTheRecordAndCategoryPolicyShowsHelp)
{
    dir_init();
    output();
    field_set(sysareas[SYS_INFO].title, "info desk");
    // The title is changed only in memory above; reading it back from the same slot shows that
    // system_save wrote this record in its place.
    EXPECT_EQ(system_save(&sysareas[SYS_INFO]), 0);
    std::array<BDATA, 13> back{};
    ASSERT_EQ(area_file_read("bbsdata/system.dat", back), 13);
    EXPECT_EQ(field_view(back[SYS_INFO].title), "info desk");

    // Policy files are created empty in the area's directory, then the help.
    fs::create_directory("dir");
    task().login_level = 9;
    dirs[DIR_SYSTEM].policy(&dirs[DIR_SYSTEM]);
    EXPECT_TRUE(fs::exists("dir/d04_pol.TXT"));
    EXPECT_EQ(output().find("[73"), std::string::npos); // created just now: no help
    // The same call now finds the policy file already there, and this time the help is shown.
    dirs[DIR_SYSTEM].policy(&dirs[DIR_SYSTEM]);
    EXPECT_NE(output().find("[73"), std::string::npos);
    EXPECT_EQ(dirs[DIR_SYSTEM].add(&dirs[DIR_SYSTEM], nullptr), 1);
}

class ErrorsAreaTest : public AreaTest {};

// Builds one line in the layout errors_newest takes its time from: formatted time, line name, text
// and newline.
std::string report_line(uint32_t t, std::string_view text)
{
    return std::string(time_format(t, 0)) + " ttyN01:Read error: " + std::string(text) + "\n";
}

TEST_F(ErrorsAreaTest, StartUpTakesTheNewestReportAndReportsMarkTheArea)
{
    const uint32_t t0 = 1'500'000'000;
    // The newer report stands first and an unreadable line lies between, so the result t0 + 50
    // needs the largest time, not the last one, and the garbage passed over.
    spit("errors/errors.txt", report_line(t0 + 50, "b") + "garbage line\n" + report_line(t0, "a"));
    spit("errors/err9912.log", "old\n");
    BDATA a;
    // The hook is global while a and b are locals of this test, so the old one is put back at the
    // end.
    auto* saved_mark = on_error_recorded;
    on_error_recorded = errors_mark; // as the areas' wiring sets it
    errors_init(&a);
    EXPECT_EQ(a.last_write, t0 + 50);
    EXPECT_EQ(field_view(a.directory), "errors");
    EXPECT_TRUE(fs::exists("errors/err9912.txt"));
    EXPECT_EQ(a.write, &area_typeoff_write);
    EXPECT_EQ(a.add(&a, nullptr), 1);

    // A report written now marks the area.
    error_notice(ERR_NOTICE, "something");
    EXPECT_GE(a.last_write, now() - 5);
    // The time parsed back from the list equals the mark exactly, so file and memory agree to the
    // second.
    EXPECT_EQ(errors_newest(slurp("errors/errors.txt")), a.last_write);

    // A missing list is created.
    fs::remove("errors/errors.txt");
    BDATA b;
    errors_init(&b);
    EXPECT_TRUE(fs::exists("errors/errors.txt"));
    // An empty list has no newest report, which is expressed as 0.
    EXPECT_EQ(b.last_write, 0u);
    on_error_recorded = saved_mark;
}

TEST_F(ErrorsAreaTest, ReadShowsOnlyTheNewerReportsOnce)
{
    const uint32_t t0 = 1'500'000'000;
    spit("errors/errors.txt", report_line(t0, "one") + report_line(t0 + 10, "two") + report_line(t0 + 20, "three"));
    BDATA a;
    errors_init(&a);
    task().login_level = 9;
    // The mark falls between the first report at t0 and the second at t0 + 10, so only the last
    // two are new. The cast fits, since t0 is below the signed 32-bit limit of 2147483647.
    task().user.sys_marks[SYS_ERRORS] = static_cast<int32_t>(t0 + 5);
    output();
    EXPECT_EQ(errors_read(&a, nullptr), 0);
    const std::string shown = output();
    EXPECT_EQ(shown.find("one"), std::string::npos);
    EXPECT_NE(shown.find("two"), std::string::npos);
    EXPECT_NE(shown.find("three"), std::string::npos);
    // Reading moves the mark to the newest report, t0 + 20, which is why the second read prints
    // nothing.
    EXPECT_EQ(static_cast<uint32_t>(task().user.sys_marks[SYS_ERRORS]), t0 + 20);
    EXPECT_EQ(errors_read(&a, nullptr), 0);
    EXPECT_EQ(output(), "");

    // Listing disregards the mark: "one" appears although the mark has already passed it.
    errors_list(&a, nullptr);
    const std::string all = output();
    EXPECT_NE(all.find("one"), std::string::npos);
    EXPECT_NE(all.find("three"), std::string::npos);
    EXPECT_EQ(task().fd3, -1);
}

} // namespace
} // namespace kavo::test
