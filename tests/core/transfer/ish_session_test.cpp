// ISH session calls: a file sent to the caller comes back whole through the
// caller's lines and through a stored text; damaged text leaves no file.
#include "core/transfer/ish_session.h"
#include "platform/file_times.h"
#include "tests/core/timed_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace kavo {
namespace {

namespace fs = std::filesystem;

class IshSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               ("kavo_ish_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::mt19937 gen(11);
        data_.resize(6000);
        for (auto& c : data_)
            c = static_cast<char>(gen() & 0xFF);
        std::ofstream(dir_ / "orig.lzh", std::ios::binary) << data_;
        set_file_times(path("orig.lzh"), 1'300'000'000);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string read(const std::string& name) const
    {
        std::ifstream f(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    // The text ish_send writes to the caller.
    std::string sent_text(int mode)
    {
        test::TimedLine line;
        line.type("\r"); // the key asked for first
        INDEX idx{};
        std::strcpy(idx.title, "orig.lzh");
        EXPECT_EQ(ish_send(idx, path("orig.lzh"), 48, mode), 0);
        return line.take_output();
    }

    // Decodes text from a stored file into out.bin.
    int64_t receive_stream(const std::string& text, INDEX& idx)
    {
        std::ofstream(dir_ / "text.ish", std::ios::binary) << text;
        test::TimedLine line;
        std::FILE* fp = std::fopen(path("text.ish").c_str(), "rb");
        int64_t n = ish_receive(idx, path("out.bin"), fp);
        std::fclose(fp);
        return n;
    }

    fs::path dir_;
    std::string data_;
};

TEST_F(IshSession, SentFileComesBackThroughAStoredText)
{
    for (int mode = 0; mode <= 3; ++mode) {
        std::string text = sent_text(mode);
        EXPECT_NE(text.find(mode == 3 ? "(use minimum-ish & LHarc)" : "(use ish & LHarc)"), std::string::npos);
        INDEX idx{};
        EXPECT_EQ(receive_stream(text, idx), 6000) << mode;
        EXPECT_EQ(read("out.bin"), data_);
        EXPECT_STREQ(idx.title, "orig.lzh");
        EXPECT_EQ(idx.file_size(), 6000);
        // DOS times keep even seconds.
        EXPECT_EQ(file_status(path("out.bin"))->mtime, 1'300'000'000u);
        fs::remove(dir_ / "out.bin");
    }
}

TEST_F(IshSession, CallerTypesTheTextLineByLine)
{
    std::string text = sent_text(2); // S-JIS: double-byte pairs in the lines
    test::TimedLine line;
    line.type(text + ".\r");
    INDEX idx{};
    EXPECT_EQ(ish_receive(idx, path("typed.bin"), nullptr), 6000);
    EXPECT_EQ(read("typed.bin"), data_);
    EXPECT_NE(line.output().find("Receiving 'orig.lzh' : 2block(s)"), std::string::npos);
}

TEST_F(IshSession, DamagedTextLeavesNoFile)
{
    // Three data lines of the first block lost (after the banner and the
    // three header lines).
    std::string sent = sent_text(1);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < sent.size();) {
        std::size_t end = sent.find('\n', at);
        lines.push_back(sent.substr(at, end - at + 1));
        at = end + 1;
    }
    std::size_t banner = 0;
    while (!lines[banner].starts_with("<<<"))
        ++banner;
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (i != banner + 4 && i != banner + 6 && i != banner + 8)
            text += lines[i];
    INDEX idx{};
    EXPECT_EQ(receive_stream(text, idx), -1);
    EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().filename().string().find("out.bin"), std::string::npos) << e.path();

    INDEX cut{};
    EXPECT_EQ(receive_stream(sent_text(2).substr(0, 3000), cut), -1);
    EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
}

} // namespace
} // namespace kavo
