// The default site's templates through the template engine, against the
// pages recorded in template_golden.txt: every directive answered by a
// fixed handler, once with its conditions one way and once the other. A
// parsed template is run twice and must give the same page both times.
// KAVO_WRITE_GOLDEN=1 writes the file anew from the engine as it is.
#include "core/web/template_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace kavo;

namespace {

namespace fs = std::filesystem;

const fs::path site_templates = fs::path(KAVO_SOURCE_DIR) / "site/www/bbs";
const fs::path golden_file = fs::path(KAVO_SOURCE_DIR) / "tests/core/web/template_golden.txt";

unsigned name_hash(const std::string& s)
{
    unsigned h = 0;
    for (char c : s)
        h = h * 31 + static_cast<unsigned char>(c);
    return h;
}

// Values write "[TAG]"; conditions are true or false by the tag's hash and
// the flip; numbers run 0-4; errors and includes are written in place.
TemplateEnv golden_env(std::string& page, bool flip)
{
    TemplateEnv env;
    env.call = [&page, flip](const std::string& tag) {
        unsigned h = name_hash(tag);
        if (tag[0] == '#')
            return static_cast<int>((h + (flip ? 2 : 0)) % 5);
        if (tag[0] == '?')
            return static_cast<int>((h + (flip ? 1 : 0)) % 2);
        page += "[" + tag + "]";
        return tag == "FAILS" ? 1 : 0;
    };
    env.out = [&page](std::string_view s) { page += s; };
    env.include = [&page](const std::string& name) { page += "{" + name + "}"; };
    env.error = [&page](const std::string& e) { page += "<<" + e + ">>"; };
    env.handler_error = [] { return std::string("why"); };
    return env;
}

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every page of every site template, in name order.
std::string all_pages(bool run_twice)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(site_templates))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::ostringstream out;
    for (const std::string& name : names) {
        const std::string text = read_file(site_templates / name);
        const ParsedTemplate parsed = template_parse(text, name);
        for (bool flip : {false, true}) {
            std::string page;
            TemplateEnv env = golden_env(page, flip);
            template_run(parsed, env);
            if (run_twice) {
                std::string again;
                TemplateEnv env2 = golden_env(again, flip);
                template_run(parsed, env2);
                EXPECT_EQ(again, page) << name;
            }
            out << "=== " << name << (flip ? " (flipped)" : "") << "\n" << page << "\n";
        }
    }
    return out.str();
}

} // namespace

TEST(TemplateGolden, SiteTemplatesGiveTheRecordedPages)
{
    ASSERT_TRUE(fs::is_directory(site_templates));
    const std::string pages = all_pages(true);
    const char* write = std::getenv("KAVO_WRITE_GOLDEN");
    if (write != nullptr && std::string(write) == "1") {
        std::ofstream(golden_file, std::ios::binary) << pages;
        GTEST_SKIP() << "written " << golden_file;
    }
    const std::string want = read_file(golden_file);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(pages, want);
}
