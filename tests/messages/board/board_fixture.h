// A working directory with one plain board ("general", board 0, files in
// board/general), a caller of level 2 on a scripted line with the editor's
// work file in the directory, and message texts that show their number and
// arguments. The hooks the board kind fills in the core are put back.
#pragma once

#include "core/base/time_format.h"
#include "core/editor/line_editor.h"
#include "core/files/index_file.h"
#include "core/text/ranges.h"
#include "messages/board/board_area.h"
#include "messages/board/board_article.h"
#include "messages/board/board_reader.h"
#include "messages/board/board_writer.h"
#include "messages/wiring.h"
#include "tests/areas/area_fixture.h"

#include <cstring>
#include <string>

namespace kavo::test {

// Prepares the shared state the board code works on (the boards table, the caller's TASK, the
// messages and the core hooks) so that tests run against real index files. Articles go in through
// post() and come back through read() and text_of(), while le32() and record_at() look at the raw
// bytes. Keys are queued before the reader runs, and out() takes what it printed. A derived
// fixture that overrides TearDown must call this one, or the hooks stay changed.
inline int32_t le32(const std::string& bytes, std::size_t off)
{
    uint32_t v = 0;
    // Starts at the highest byte and shifts it up as lower ones join: hex 90 33 00 00 gives
    // 0x3390, which is 13200. Reading past the end throws from at().
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(bytes.at(off + static_cast<std::size_t>(i)));
    return static_cast<int32_t>(v);
}

inline INDEX record_at(const std::string& file_bytes, int slot)
{
    // The slot counts inside one file, not by article number: article 101 is slot 0 of file 1. The
    // string must reach the end of that slot, as the copy does not check.
    IndexBytes b{};
    std::memcpy(b.data(), file_bytes.data() + static_cast<std::size_t>(slot) * index_record_size, index_record_size);
    return index_decode(b);
}

class BoardTest : public AreaTest {
protected:
    void SetUp() override
    {
        AreaTest::SetUp();
        saved_index_ops_ = index_area_ops;
        saved_range_ops_ = area_range_ops;
        saved_probe_ = area_article_probe;
        saved_reader_hooks_ = board_reader_hooks;
        saved_mnotes_hooks_ = board_mnotes_hooks;
        // These three are emptied after saving and before the install calls, so nothing an earlier
        // test put there remains.
        index_area_ops = IndexAreaOps{};
        area_range_ops = AreaRangeOps{};
        area_article_probe = nullptr;
        board_core_hooks_install();
        boards_install();

        fs::create_directories("board/general");
        for (int i = 0; i < board_count; ++i) {
            BDATA& b = boards[static_cast<std::size_t>(i)];
            area_clear(b);
            b.index = static_cast<int16_t>(i);
            b.serial = static_cast<int16_t>(i + 1);
            b.kind = AREA_BOARD;
            b.node = static_cast<uint8_t>(node_first_board + i);
            bd_set_methods(&b);
        }
        BDATA& b = board();
        b.empty = 0;
        field_set(b.name, "general");
        field_set(b.title, "General");
        field_set(b.directory, "board/general");
        b.flag.fill(FLAG_WRITE);

        TASK& t = task();
        t.kind = LINE_NET;
        field_set(t.tty, "ttyN01");
        t.user.serial = 3;
        t.login_serial = 3;
        field_set(t.user.id, "taro");
        field_set(t.user.handle, "Taro");
        sysop(false);
        t.login_level = 2;
        t.user.level = 2;
        t.user.width = 80;
        t.user.lines = 24;
        t.user.edit_mode = 'a';
        field_set(t.edtfile, (dir_ / "k_edt01.tmp").string());
        field_set(t.trnfile, (dir_ / "k_trn01.tmp").string());
        sys_def.edit_lines = 500;
        sys_def.edit_size = 20000;
        sys_def.edit_width = 4;

        // Arguments show in the order they are passed: 24 gives [info General|general|1|2] for
        // title, name, start and end. Numbers not listed keep the text they had.
        const std::pair<int, const char*> tags[] = {
            {6, "[delete]\n"},         {8, "[deleted]\n"},        {9, "[cantdel]\n"},
            {11, "[notyours]\n"},      {14, "[repair]\n"},        {15, "[exists]\n"},
            {16, "[comhelp%s]\n"},     {17, "+sigop"},            {24, "[info %s|%s|%d|%d]\n"},
            {25, "[infono %s|%s]\n"},  {32, "[new %d]\n"},        {35, "[write]\n"},
            {36, "[writing]\n"},       {40, "[edit]\n"},          {41, "[typewrite]\n"},
            {42, "[typequit]\n"},      {43, "[typeoff]\n"},       {44, "[denied]\n"},
            {59, "[help%s]\n"},        {60, "+sysop"},            {100, "[add]\n"},
            {101, "[nospace]\n"},      {108, "[toomany]\n"},      {111, "[illegal]\n"},
            {150, "quit? "},           {151, "[endisw]\n"},       {169, "[header %s|%s|%d|%d|%s|%d|%k|%s|%s]\n"},
            {228, "[addlist]\n"},      {229, "[dellist]\n"},      {232, "[saved %d]\n"},
            {245, "[diskfull]\n"},     {278, "P0> "},             {279, "P1> "},
            {280, "P2> "},             {281, "P3> "},             {301, "Title: "},
            {303, "delete? "},         {305, " Y/N> "},           {319, "giveup? "},
            {330, "[nonew %s]\n"},     {443, "[failed]\n"},       {44, "[denied]\n"},
        };
        for (const auto& [n, text] : tags)
            messages[static_cast<std::size_t>(n)] = text;
    }
    void TearDown() override
    {
        index_area_ops = saved_index_ops_;
        area_range_ops = saved_range_ops_;
        area_article_probe = saved_probe_;
        board_reader_hooks = saved_reader_hooks_;
        board_mnotes_hooks = saved_mnotes_hooks_;
        AreaTest::TearDown();
    }

    BDATA& board() { return boards[0]; }
    // A file covers a hundred numbers: file 0 has 1 to 100, file 1 has 101 to 200 and is named
    // b01_0001.idx.
    fs::path idx_file(int file = 0) const { return dir_ / "board/general" / ("b01_" + four(file) + ".idx"); }
    static std::string four(int n)
    {
        // n may have at most four digits: the subtraction below is unsigned, so a fifth would wrap
        // to a huge count.
        std::string s = std::to_string(n);
        return std::string(4 - s.size(), '0') + s;
    }

    // Stores an article with the given text as the caller (serial, id).
    int32_t post(std::string_view title, std::string_view text, int serial = 3, const char* id = "taro")
    {
        TASK& t = task();
        // The store takes the author from the current task, so serial and ID are swapped for the
        // call and put back even when it returns an error. The ID needs its own string because the
        // field is overwritten meanwhile.
        const int16_t saved = t.user.serial;
        const std::string saved_id(field_view(t.user.id));
        t.user.serial = static_cast<int16_t>(serial);
        field_set(t.user.id, id);
        INDEX rec;
        field_set(rec.title, title);
        const int rc = bd_store_text(&board(), rec, text);
        t.user.serial = saved;
        field_set(t.user.id, saved_id);
        EXPECT_EQ(rc, 0);
        // The store fills in rec.number. 0 stands for failure, as numbering starts at 1.
        return rc == 0 ? rec.number : 0;
    }
    INDEX read(int32_t n)
    {
        INDEX r;
        // ASSERT_EQ cannot be used in a function that returns a value, so after a failed read the
        // test goes on with r as it is.
        EXPECT_EQ(idx_read(&board(), n, r), 0);
        return r;
    }
    std::string text_of(int32_t n)
    {
        std::string s;
        EXPECT_EQ(idx_read_text(&board(), read(n), s), 0);
        // The record is read anew on each call, so the offset is right even after an edit has
        // moved the text.
        return s;
    }
    // Runs the reader on typed keys; a drop (script used up) is a failure.
    int read_board(std::string_view keys, const char* arg = nullptr)
    {
        line_->type(keys);
        try {
            return bd_read(&board(), arg);
        } catch (const SessionDrop&) {
            ADD_FAILURE() << "dropped; output: " << line_->output();
            // The tests expect 0 or 1 from the reader, so -1 cannot pass for a result.
            return -1;
        }
    }
    void sigop_on() { sysop(true); }
    // The output so far with the line's CR LF turned into LF.
    std::string out()
    {
        // Taking the output also empties it: tests call out() alone to drop what their setup
        // printed, and a later search sees just the newer text.
        std::string s = output();
        std::string r;
        for (char c : s)
            if (c != '\r')
                r.push_back(c);
        return r;
    }

    IndexAreaOps saved_index_ops_;
    AreaRangeOps saved_range_ops_;
    ArticleProbe saved_probe_ = nullptr;
    BoardReaderHooks saved_reader_hooks_;
    BoardMnotesHooks saved_mnotes_hooks_;
};

} // namespace kavo::test
