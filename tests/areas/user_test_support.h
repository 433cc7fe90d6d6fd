// Shared pieces of the user and access-log tests: a fresh directory that is
// also the working directory, a line that collects its output, a line table
// of the test's own, message texts set for a test, and a child process for
// the paths that end the host.
#pragma once

#include "areas/users/user_file.h"
#include "core/base/config.h"
#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/files/file_access.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kavo::test {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A working directory of its own with "errors" and "user" in it.
class UserDir {
public:
    UserDir()
    {
        char tmpl[] = "/tmp/kavo_user_XXXXXX";
        EXPECT_NE(mkdtemp(tmpl), nullptr);
        path = tmpl;
        old_cwd_ = fs::current_path();
        fs::current_path(path);
        fs::create_directory("errors");
        fs::create_directory("user");
        saved_policy_ = set_open_retry_policy({2, std::chrono::milliseconds(10)});
    }
    ~UserDir()
    {
        set_open_retry_policy(saved_policy_);
        fs::current_path(old_cwd_);
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    UserDir(const UserDir&) = delete;
    UserDir& operator=(const UserDir&) = delete;
    std::string path;

private:
    fs::path old_cwd_;
    OpenRetryPolicy saved_policy_;
};

// Lines of the test: the table holds only these while the object lives.
// Line 0 is the current line and collects its output.
class TestLines {
public:
    explicit TestLines(int n = 1) : saved_tasks_(tasks), saved_n_(ntasks), saved_cur_(cur_task)
    {
        self() = this;
        tasks.fill(nullptr);
        ntasks = 0;
        for (int i = 0; i < n; ++i) {
            auto t = std::make_unique<TASK>();
            t->line_no = i;
            t->kind = LINE_NET;
            t->kind_index = i;
            t->user.width = 80;
            t->drv_ops.putc = [](int c) {
                self()->out.push_back(static_cast<char>(c));
                return 0;
            };
            t->drv_ops.carrier = [] { return 1; };
            tasks[static_cast<std::size_t>(ntasks++)] = t.get();
            own_.push_back(std::move(t));
        }
        cur_task = own_[0].get();
        cur_task->in_use = 1;
        cur_task->echo_on = 1;
    }
    ~TestLines()
    {
        tasks = saved_tasks_;
        ntasks = saved_n_;
        cur_task = saved_cur_;
        self() = nullptr;
    }
    TestLines(const TestLines&) = delete;
    TestLines& operator=(const TestLines&) = delete;
    TASK& line(int i) { return *own_[static_cast<std::size_t>(i)]; }
    std::string take() { return std::exchange(out, std::string()); }
    std::string out;

private:
    static TestLines*& self()
    {
        static TestLines* cur = nullptr;
        return cur;
    }
    std::vector<std::unique_ptr<TASK>> own_;
    std::array<TASK*, max_lines> saved_tasks_;
    int saved_n_;
    TASK* saved_cur_;
};

// Message texts by key for one test, put back afterwards.
class MessageTexts {
public:
    void set(std::string_view key, std::string text)
    {
        const int n = message_index(key);
        ASSERT_LT(n, message_count) << key;
        saved_.emplace_back(n, messages[static_cast<std::size_t>(n)]);
        messages[static_cast<std::size_t>(n)] = std::move(text);
    }
    ~MessageTexts()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            messages[static_cast<std::size_t>(it->first)] = it->second;
    }

private:
    std::vector<std::pair<int, std::string>> saved_;
};

// Sets (or removes) an environment variable for one test.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvVar()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Runs body in a child process (output discarded); its exit code, or -1.
inline int run_child(const std::function<void()>& body)
{
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        body();
        _exit(99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A stored record made for a test.
inline USER make_user(int serial, const char* id, const char* handle, int level)
{
    USER u{};
    u.serial = static_cast<int16_t>(serial);
    std::snprintf(u.id, sizeof u.id, "%s", id);
    std::snprintf(u.handle, sizeof u.handle, "%s", handle);
    u.level = static_cast<int16_t>(level);
    u.version = 512;
    u.mail_first = 1;
    u.mail_next = 1;
    return u;
}

inline void write_users(const std::string& path, const std::vector<USER>& users, std::string tail = {})
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const USER& u : users)
        out.write(reinterpret_cast<const char*>(&u), sizeof u);
    out << tail;
}

// The console answers of the start-up load, put back afterwards.
class ConsoleAnswers {
public:
    ConsoleAnswers(int (*ask)(std::string_view), int (*secret)(std::string_view, std::string&))
        : saved_(user_console)
    {
        user_console.ask_yn = ask;
        user_console.read_secret = secret;
    }
    ~ConsoleAnswers() { user_console = saved_; }

private:
    UserConsole saved_;
};

inline int answer_yes(std::string_view) { return 0; }
inline int answer_no(std::string_view) { return 1; }
inline int no_secret(std::string_view, std::string&) { return 1; }

} // namespace kavo::test
