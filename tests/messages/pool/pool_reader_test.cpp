// The pool reader on a scripted line: the walk over the files with the
// moves of its prompt, the caller's mark, and answers typed ahead with ';'.
#include "messages/pool/pool_reader.h"
#include "tests/messages/pool/pool_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace kavo::test {
namespace {

class PoolReader : public PoolTest {
protected:
    void SetUp() override
    {
        PoolTest::SetUp();
        messages[274] = "L0> ";
        messages[275] = "L1> ";
        messages[276] = "L2> ";
        messages[277] = "L3> ";
        for (const char* name : {"a.txt", "b.txt", "c.txt"})
            upload(name, "body");
        out();
    }
    // Runs the reader on typed keys; a drop (script used up) is a failure.
    int read_pool(std::string_view keys, const char* arg = nullptr)
    {
        line_->type(keys);
        try {
            return pl_read(&pool(), arg);
        } catch (const SessionDrop&) {
            ADD_FAILURE() << "dropped; output: " << line_->output();
            return -1;
        }
    }
    // The files shown, in their order, by the letter of their names.
    static std::string shown(const std::string& o)
    {
        std::string letters;
        for (std::size_t p = o.find("[plheader "); p != std::string::npos; p = o.find("[plheader ", p + 1))
            letters.push_back(o[o.find(".txt", p) - 1]);
        return letters;
    }
};

TEST_F(PoolReader, MovesAtThePrompt)
{
    EXPECT_EQ(read_pool("\r\r-\r=\r*\r2\rq\r"), 0);
    const std::string o = out();
    EXPECT_EQ(shown(o), "abcbacb") << o;
    EXPECT_NE(o.find("L1> "), std::string::npos); // at the last file
}

TEST_F(PoolReader, TheMarkFollowsWhatWasShownAndKMovesItToTheNewest)
{
    pl_set_mark(&pool(), 0);
    EXPECT_EQ(read_pool("q\r"), 0);
    EXPECT_EQ(pl_mark(&pool()), 1);
    EXPECT_EQ(read_pool("k\r"), 0); // from the first new file, the second
    EXPECT_EQ(pl_mark(&pool()), 3);
    EXPECT_EQ(shown(out()), "ab");
    EXPECT_EQ(read_pool("z\r", "1"), 1);
}

TEST_F(PoolReader, AnswersTypedAheadAreTakenInTheirOrder)
{
    EXPECT_EQ(read_pool("3;1;3\rq\r"), 0);
    const std::string o = out();
    EXPECT_EQ(shown(o), "acac") << o;
}

} // namespace
} // namespace kavo::test
