// Tests of the chat input editor's state: Shift-JIS pairs and TABs are
// removed whole, the 490-byte limit never splits a pair, control bytes are
// dropped.
#include "core/base/task.h"
#include "core/text/fixed_str.h"
#include "chat/chat.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kavo::test {
namespace {

class ChatInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = cur_task;
        t_ = std::make_unique<TASK>();
        t_->chat_echo = 0;
        cur_task = t_.get();
        voice_clear_input();
    }
    void TearDown() override { cur_task = saved_; }

    void type(std::string_view bytes)
    {
        for (char c : bytes)
            voice_input_char(static_cast<unsigned char>(c));
    }
    std::string input() const { return std::string(field_view(t_->chat_input)); }

    std::unique_ptr<TASK> t_;
    TASK* saved_ = nullptr;
};

TEST_F(ChatInput, PairsAndTabsAreErasedWhole)
{
    type("ab\t\x82\xa0");
    EXPECT_EQ(input(), "ab\t\x82\xa0");
    EXPECT_EQ(t_->chat_col, 10); // TAB to column 8, then a double-width character
    type("\x08");
    EXPECT_EQ(input(), "ab\t");
    EXPECT_EQ(t_->chat_col, 8);
    type("\x7f");
    EXPECT_EQ(input(), "ab");
    EXPECT_EQ(t_->chat_col, 2);
    // A trail byte that looks like a backslash or '@' stays part of its pair.
    type("\x95\x5c\x83\x40");
    EXPECT_EQ(input(), "ab\x95\x5c\x83\x40");
    type("\x08\x08");
    EXPECT_EQ(input(), "ab");
    // Control bytes are dropped; ^U erases everything.
    type("\x1b\x07\x01x");
    EXPECT_EQ(input(), "abx");
    type("\x15");
    EXPECT_EQ(input(), "");
    EXPECT_EQ(t_->chat_col, 0);
    type("\x08");
    EXPECT_EQ(input(), "");
}

TEST_F(ChatInput, TheLimitIs490BytesAndNeverSplitsAPair)
{
    type(std::string(489, 'x'));
    type("\x82\xa0"); // no room for both bytes
    EXPECT_EQ(input().size(), 489u);
    type("yz");
    EXPECT_EQ(input(), std::string(489, 'x') + "y");
    type("\x08");
    EXPECT_EQ(input().size(), 489u);
}

} // namespace
} // namespace kavo::test
