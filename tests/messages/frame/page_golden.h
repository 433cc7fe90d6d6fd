// Recorded web pages of an area's view: a table of tags and arguments run
// through the view's www handler, each answer under a "== TAG ARG ==" line,
// compared with a file of pages recorded from the view as it was.
// KAVO_WRITE_GOLDEN=1 records the file anew. Times of day and dates change
// from run to run and are written as "<time>" (with the "am"/"pm" after a date).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace kavo::test {

using PageCase = std::pair<const char*, const char*>; // tag, argument

inline std::string golden_pages(const std::vector<PageCase>& cases,
                                const std::function<std::string(const char*, const char*)>& answer)
{
    // A padding blank before a one-digit hour or month goes with it.
    static const std::regex clock(R"( ?\d+[/:]\d+([/:]\d+)?([ap]m)?)");
    std::string pages;
    for (const auto& [tag, arg] : cases)
        pages += std::string("== ") + tag + " " + arg + " ==\n" + std::regex_replace(answer(tag, arg), clock, "<time>") +
                 "\n";
    return pages;
}

// name: the recorded file's path under tests/messages/.
inline void expect_golden(const std::string& name, const std::string& pages)
{
    const std::filesystem::path file = std::filesystem::path(KAVO_SOURCE_DIR) / "tests/messages" / name;
    const char* write = std::getenv("KAVO_WRITE_GOLDEN");
    if (write != nullptr && std::string(write) == "1") {
        std::ofstream(file, std::ios::binary) << pages;
        GTEST_SKIP() << "written " << file;
    }
    std::ifstream in(file, std::ios::binary);
    const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(want.empty()) << file;
    EXPECT_EQ(pages, want);
}

} // namespace kavo::test
