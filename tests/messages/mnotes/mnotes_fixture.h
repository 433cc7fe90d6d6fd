// The board fixture with board 0 turned into an mnotes board (its index
// files carry the last response times and the NOTEID table), and helpers
// that post notes and responses and build response files byte by byte.
#pragma once

#include "messages/mnotes/mnotes_file.h"
#include "messages/mnotes/mnotes_index.h"
#include "tests/messages/board/board_fixture.h"

#include <vector>

namespace kavo::test {

class MnotesTest : public BoardTest {
protected:
    void SetUp() override
    {
        BoardTest::SetUp();
        mnotes_install();
        board().mnotes = 1;
        bd_set_methods(&board());
        board().flag.fill(4); // make-note right for every level
    }

    fs::path res_file(int note) const
    {
        return dir_ / "board/general" / ("n01_" + four(note) + ".mn");
    }
    // Appends a response by the caller; the note record after it.
    INDEX respond(int32_t note, std::string_view text)
    {
        INDEX n = read(note);
        EXPECT_EQ(mn_store_res_text(&board(), n, text), 0);
        return n;
    }

    static void put32(std::string& s, std::size_t off, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            s[off + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    // A response file of count responses whose TABLE times are base + n
    // (tables only: what mn_first_new reads).
    void write_times(int note, int count, uint32_t base)
    {
        const int groups = (count + 99) / 100;
        std::string f(400 + static_cast<std::size_t>(groups) * 800, '\0');
        for (int g = 0; g < groups; ++g)
            put32(f, static_cast<std::size_t>(g) * 4, 400 + static_cast<uint32_t>(g) * 800);
        for (int n = 1; n <= count; ++n) {
            const std::size_t table = 400 + static_cast<std::size_t>((n - 1) / 100) * 800;
            put32(f, table + static_cast<std::size_t>((n - 1) % 100) * 4, base + static_cast<uint32_t>(n));
        }
        spit(res_file(note), f);
    }
};

} // namespace kavo::test
