// The default site's area files, read by the host's own loader: the tree is
// sound and shows a plain board, an mnotes board and a pool to callers.
#include "areas/tree/access.h"
#include "areas/tree/area_tree.h"
#include "areas/tree/tree_load.h"

#include "tests/areas/area_fixture.h"

#include <gtest/gtest.h>

namespace kavo::test {
namespace {

class SiteAreasTest : public AreaTest {};

TEST_F(SiteAreasTest, CommittedFilesLoadIntoASoundTree)
{
    const fs::path site = fs::path(KAVO_SOURCE_DIR) / "site";
    for (const char* f : {"dir.dat", "link.dat", "system.dat", "board.dat", "pool.dat"})
        fs::copy_file(site / "bbsdata" / f, fs::path("bbsdata") / f);
    dir_init();
    EXPECT_EQ(link_check(links), "");
    EXPECT_FALSE(fs::exists("errors/errors.txt") &&
                 slurp("errors/errors.txt").find("LINK.DAT") != std::string::npos);

    task().login_level = 1;
    task().user.level = 1;
    BDATA* general = dir_find_child(&dirs[DIR_BOARD], "general");
    BDATA* notes = dir_find_child(&dirs[DIR_BOARD], "notes");
    BDATA* files = dir_find_child(&dirs[DIR_POOL], "files");
    ASSERT_NE(general, nullptr);
    ASSERT_NE(notes, nullptr);
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(general->mnotes, 0);
    EXPECT_EQ(notes->mnotes, 1);
    EXPECT_EQ(area_can_write(general), 1);
    EXPECT_EQ(area_can_note(notes), 1);
    EXPECT_EQ(area_path_string(files), "/pool/files");
    for (BDATA* a : {general, notes, files})
        EXPECT_TRUE(fs::is_directory(site / field_view(a->directory))) << field_view(a->name);

    // Every name in use is typed (ASCII), every title is whole Shift-JIS.
    for (int n = 0; n < area_node_count; ++n) {
        const BDATA* a = area_by_node(n);
        if (a->empty != 0)
            continue;
        for (unsigned char c : field_view(a->name))
            EXPECT_TRUE(c > 32 && c < 127) << n;
        const std::string_view title = field_view(a->title);
        for (std::size_t i = 0; i < title.size(); ++i) {
            const auto c = static_cast<unsigned char>(title[i]);
            if (!sjis_lead(c))
                continue;
            ASSERT_LT(i + 1, title.size()) << n;
            const auto t = static_cast<unsigned char>(title[++i]);
            EXPECT_TRUE((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC)) << n;
        }
    }
    EXPECT_EQ(field_view(sysareas[SYS_ERRORS].name), "errors");
}

} // namespace
} // namespace kavo::test
