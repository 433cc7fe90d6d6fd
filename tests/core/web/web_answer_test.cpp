// The pending answer of a web request: pieces of every kind arrive whole and
// in order however little the socket takes at a time, and a file that ends
// early fails the answer.
#include "core/web/web_answer.h"

#include "platform/file_share.h"
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace kavo {
namespace {

namespace fs = std::filesystem;

struct Pair {
    Socket sender;
    Socket receiver;
};

Pair connected_pair()
{
    Socket listener = tcp_listen("127.0.0.1", 0, 1);
    Pair p;
    p.sender = tcp_connect("127.0.0.1", tcp_local_port(listener), 5000);
    Ipv4 peer = 0;
    p.receiver = tcp_accept(listener, &peer, 5000);
    return p;
}

std::string pattern(std::size_t size, char seed)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(seed + static_cast<char>(i * 7 % 61));
    return s;
}

class WebAnswerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "kavo_answer_XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override { fs::remove_all(dir_); }

    FileHandle file_with(const std::string& bytes)
    {
        const std::string path = (dir_ / ("f" + std::to_string(files_++))).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return FileHandle(plain_open_read(path, true));
    }

    fs::path dir_;
    int files_ = 0;
};

// Sends the answer as the receiver takes it, a little at a time: what came.
std::string send_all(WebAnswer& answer, Pair& p, WebAnswer::Sent& last)
{
    std::string got;
    std::array<uint8_t, 1500> buf{};
    for (int round = 0; round < 1000000; ++round) {
        last = answer.send_some(p.sender, true);
        if (last != WebAnswer::Sent::some)
            break;
        const int n = tcp_recv(p.receiver, buf, 1000);
        if (n > 0)
            got.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
    }
    p.sender.close();
    for (;;) {
        const int n = tcp_recv(p.receiver, buf, 5000);
        if (n <= 0)
            return got;
        got.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
    }
}

TEST_F(WebAnswerTest, EveryKindOfPieceArrivesWholeAndInOrder)
{
    Pair p = connected_pair();
    ASSERT_TRUE(p.sender && p.receiver);
    WebAnswer answer;
    std::string expected;
    auto add_bytes = [&](const std::string& s) {
        answer.add(std::string_view(s));
        expected += s;
    };
    // More pieces than one send gathers and than the slots of sent pieces
    // kept at the front; files larger than one read, with pieces behind
    // them; a piece added after the answer began to go out.
    for (int i = 0; i < 150; ++i)
        add_bytes(pattern(static_cast<std::size_t>(1 + i * 37 % 900), static_cast<char>('a' + i % 20)));
    auto kept = std::make_shared<const std::string>(pattern(300000, 'K'));
    answer.add(kept);
    expected += *kept;
    const std::string file1 = pattern(200001, 'F');
    answer.add(file_with(file1), static_cast<int64_t>(file1.size()));
    expected += file1;
    add_bytes("between the files");
    const std::string file2 = pattern(70000, 'G');
    answer.add(file_with(file2), static_cast<int64_t>(file2.size()));
    expected += file2;
    ASSERT_NE(answer.send_some(p.sender, false), WebAnswer::Sent::failed);
    for (int i = 0; i < 100; ++i)
        add_bytes(pattern(static_cast<std::size_t>(50 + i), 'z'));
    add_bytes("the end");

    WebAnswer::Sent last = WebAnswer::Sent::some;
    const std::string got = send_all(answer, p, last);
    EXPECT_EQ(last, WebAnswer::Sent::all);
    EXPECT_TRUE(answer.empty());
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

TEST_F(WebAnswerTest, AFileThatEndsEarlyFailsTheAnswer)
{
    Pair p = connected_pair();
    ASSERT_TRUE(p.sender && p.receiver);
    WebAnswer answer;
    answer.add(std::string_view("head"));
    const std::string file = pattern(100000, 'F');
    answer.add(file_with(file), static_cast<int64_t>(file.size()) + 1);
    answer.add(std::string_view("never sent"));
    WebAnswer::Sent last = WebAnswer::Sent::some;
    const std::string got = send_all(answer, p, last);
    EXPECT_EQ(last, WebAnswer::Sent::failed);
    EXPECT_EQ(got.find("never sent"), std::string::npos);
}

} // namespace
} // namespace kavo
