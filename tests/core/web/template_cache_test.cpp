// Parsed templates kept in memory: parsed once, parsed again when the file
// changes or goes, and a missing name found once it is added.
#include "core/web/template_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace kavo;
namespace fs = std::filesystem;

namespace {

std::string page_of(const ParsedTemplate& t)
{
    std::string page;
    TemplateEnv env;
    env.out = [&page](std::string_view s) { page += s; };
    env.call = [&page](const std::string& tag) {
        page += "[" + tag + "]";
        return 0;
    };
    env.error = [&page](const std::string& e) { page += "<<" + e + ">>"; };
    template_run(t, env);
    return page;
}

void put(const fs::path& p, std::string_view text)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

} // namespace

TEST(TemplateCache, ParsedOnceReloadedWhenTheFileChanges)
{
    char tmpl[] = "/tmp/kavo_tpl_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = std::string(tmpl) + "/";
    put(dir + "B__READ.HTM", "a<!--#bbs X -->\n");

    auto first = www_template(dir, "B__READ.HTM");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(page_of(*first), "a[X]\n");
    EXPECT_EQ(www_template(dir, "B__READ.HTM").get(), first.get()); // kept, not parsed again
    EXPECT_EQ(www_template(dir, "b__read.htm") != nullptr, true);   // names match case-insensitively

    // Changed on disk: the new text, with labels naming the file.
    put(dir + "B__READ.HTM", "changed <!--#frob -->\n");
    auto second = www_template(dir, "B__READ.HTM");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(page_of(*second), "changed <<" + dir + "B__READ.HTM(1): unknwon command 'frob'>>\n");
    EXPECT_EQ(page_of(*first), "a[X]\n"); // a page running the old one finishes with it

    // A name with no template, until it is added; gone again when removed.
    EXPECT_EQ(www_template(dir, "B05READ.HTM"), nullptr);
    EXPECT_EQ(www_template(dir, "B05READ.HTM"), nullptr);
    put(dir + "B05READ.HTM", "own");
    auto own = www_template(dir, "B05READ.HTM");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(page_of(*own), "own");
    fs::remove(dir + "B05READ.HTM");
    EXPECT_EQ(www_template(dir, "B05READ.HTM"), nullptr);

    // Outside the directory or not a file: none.
    fs::create_directory(dir + "sub");
    EXPECT_EQ(www_template(dir, "sub"), nullptr);
    EXPECT_EQ(www_template(dir, "../x"), nullptr);
    www_template_cache_clear();
    fs::remove_all(tmpl);
}
