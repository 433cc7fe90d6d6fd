// A fresh working directory (with bbsdata/ and errors/) made current for one
// test, a scripted caller line, blank area tables, and message texts that
// show their number and arguments, so a test reads which message a routine
// printed. Everything is put back afterwards.
#pragma once

#include "areas/tree/area_tree.h"
#include "areas/tree/directory_area.h"
#include "areas/tree/system_areas.h"
#include "core/base/config.h"
#include "core/defs/definitions.h"
#include "core/files/error.h"
#include "core/files/file_access.h"
#include "core/text/fixed_str.h"
#include "tests/core/timed_line.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kavo::test {

namespace fs = std::filesystem;

// Reads in binary mode, so carriage returns and zero bytes reach the test unchanged. A file that
// cannot be opened gives an empty string, the same result as an empty file.
inline std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const fs::path& p, std::string_view bytes)
{
    // trunc drops what the file held before. The stream creates the file but not its directory.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Clears every area table and the tree.
inline void blank_areas()
{
    dirs.fill(BDATA{});
    boards.fill(BDATA{});
    pools.fill(BDATA{});
    sysareas.fill(BDATA{});
    games.fill(BDATA{});
    links.fill(LINK{});
}

class AreaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/kavo_area_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Read before the change of directory, since TearDown needs the old one to get back.
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        fs::create_directory("bbsdata");
        fs::create_directory("errors");
        line_ = std::make_unique<TimedLine>();
        // The call returns the policy it replaces, and TearDown hands that back through the same
        // function.
        saved_policy_ = set_open_retry_policy({2, std::chrono::milliseconds(5)});
        saved_setups_ = area_setups;
        saved_hooks_ = area_hooks;
        saved_uucp_ = uucp_def;
        saved_pop_ = pop_def;
        blank_areas();
        // Messages print as "[n|arg|arg...]" (help texts as "[n%s]").
        for (int n : {6, 9, 43, 44, 55, 111, 235, 236, 303})
            messages[static_cast<std::size_t>(n)] = "[" + std::to_string(n) + "]";
        // Takes a character, a number and three strings in this order, so the caller's arguments
        // show up between the bars.
        messages[234] = "[234|%c|%d|%s|%s|%s]\n";
        messages[237] = "ro";
        messages[238] = "rw";
        messages[239] = "do";
        messages[240] = "not";
        for (int n : {57, 73, 87})
            messages[static_cast<std::size_t>(n)] = "[" + std::to_string(n) + "%s]";
    }
    void TearDown() override
    {
        close_session_files();
        on_error_recorded = nullptr;
        area_setups = saved_setups_;
        area_hooks = saved_hooks_;
        uucp_def = saved_uucp_;
        pop_def = saved_pop_;
        set_open_retry_policy(saved_policy_);
        blank_areas();
        line_.reset();
        // The process leaves the directory before it is removed; dir_ is an absolute path and
        // still names it from here.
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
    }

    TASK& task() { return line_->task(); }
    void sysop(bool on)
    {
        // Both levels change together, so code that looks at either one sees the same caller.
        // InterpreterTest starts at level 2, which sysop(false) does not bring back: it sets 1.
        task().login_level = on ? 9 : 1;
        task().user.level = static_cast<int16_t>(on ? 9 : 1);
    }
    std::string output() { return line_->take_output(); }

    fs::path dir_;
    fs::path old_cwd_;
    std::unique_ptr<TimedLine> line_;
    OpenRetryPolicy saved_policy_;
    AreaSetups saved_setups_;
    AreaHooks saved_hooks_;
    UucpDef saved_uucp_;
    PopDef saved_pop_;
};

} // namespace kavo::test
