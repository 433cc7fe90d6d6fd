// Board exchange files between two hosts: what one host exports for a
// neighbour is imported by the other once, with path lines, origins and
// marks; what the neighbour wrote or passed is not sent back; damaged or
// foreign files and items for boards not requested are refused and logged.
#include "network/exchange/board_exchange.h"
#include "areas/tree/system_areas.h"
#include "core/base/config.h"
#include "messages/board/board_exchange.h"
#include "messages/mnotes/mnotes_exchange.h"
#include "network/velk/host_records.h"
#include "network/velk/velk_codec.h"
#include "network/velk/velk_log.h"
#include "tests/messages/mnotes/mnotes_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kavo::test {
namespace {

constexpr int32_t host_a = 10, host_b = 20, host_c = 30;

// Board 1 ("general") is host A's board; board 2 ("news") stands for the
// board of host B that fetches it. The two hosts take turns in one
// process: velk.def says which one runs.
class BoardExchange : public MnotesTest {
protected:
    void SetUp() override
    {
        MnotesTest::SetUp();
        board().mnotes = 0;
        bd_set_methods(&board());
        saved_velk_ = velk_def;
        saved_area_ = sysareas[SYS_VELK];
        fs::create_directories("velk");
        fs::create_directories("board/news");
        field_set(sysareas[SYS_VELK].directory, "velk");
        velk_def.velk_logdir = "velk";
        as_host(host_a, "hosta");
        velk_tables_clear();
        velk_load();
        for (auto [index, id, name] : {std::tuple{1, host_b, "hostb"}, std::tuple{2, host_c, "hostc"}}) {
            VLINK v{};
            v.index = static_cast<int16_t>(index);
            v.host_id = id;
            std::strcpy(v.name, name);
            v.updated = v.changed = now();
            ASSERT_EQ(vlink_write(v), 0);
        }
        velk_sort();
        BDATA& n = news();
        n.empty = 0;
        n.first_stored = 1;
        field_set(n.name, "news");
        field_set(n.directory, "board/news");
        n.flag.fill(FLAG_WRITE);
        bd_set_methods(&n);
        peer_a = HOST{};
        field_set(peer_a.board_remote[1], "general");
    }
    void TearDown() override
    {
        velk_tables_clear();
        velk_def = saved_velk_;
        sysareas[SYS_VELK] = saved_area_;
        MnotesTest::TearDown();
    }
    static void as_host(int32_t id, const char* name)
    {
        velk_def.velk_id = id;
        velk_def.velk_name = name;
    }
    BDATA& news() { return boards[1]; }

    // Host A's exchange file of board 1 for host B's board 2.
    std::string export_for_b(uint32_t mark, int32_t target = host_b)
    {
        as_host(host_a, "hosta");
        BOARDSEQ st;
        st.board = 1;
        st.remote_board = 2;
        st.mark = mark;
        st.cursor = 0;
        started = now();
        EXPECT_NE(velk_board_file("exchange.tmp", target, st, 9, true, 0, started), export_failed);
        EXPECT_EQ(st.cursor, -1);
        return slurp("exchange.tmp");
    }
    // Host B imports bytes as a file received from A.
    void import_on_b(const std::string& bytes)
    {
        as_host(host_b, "hostb");
        spit("received.tmp", bytes);
        EXPECT_EQ(bd_seq_import("received.tmp", peer_a), 0);
    }
    INDEX news_rec(int32_t n)
    {
        INDEX r;
        EXPECT_EQ(idx_read(&news(), n, r), 0);
        return r;
    }
    std::string news_text(int32_t n)
    {
        std::string s;
        EXPECT_EQ(idx_read_text(&news(), news_rec(n), s), 0);
        return s;
    }
    std::string net_log() { return fs::exists(velk_log_path()) ? slurp(velk_log_path()) : std::string(); }
    // A received article on A's board: from host `origin` with a path line.
    void received_on_a(int32_t origin, const char* text)
    {
        INDEX rec;
        field_set(rec.title, "relayed");
        field_set(rec.author_id, "saburo");
        rec.author = 4;
        rec.origin_host = origin;
        rec.time = now();
        rec.orig_time() = 1234;
        ASSERT_EQ(bd_append_article(&board(), rec, text), 0);
    }

    HOST peer_a{};
    uint32_t started = 0;
    VelkDef saved_velk_;
    BDATA saved_area_;
};

TEST_F(BoardExchange, ArticlesReachTheNeighbourOnceWithPathsAndOrigins)
{
    const uint32_t mark = now() - 86400;
    post("hello", "\nfirst\n");
    received_on_a(host_c, "From: hostc\nsecond\n");
    INDEX first_on_a = read(1);

    const std::string file = export_for_b(mark);
    ASSERT_EQ(static_cast<uint8_t>(file[0]), 0xFF);
    import_on_b(file);

    ASSERT_EQ(news().end, 2);
    EXPECT_EQ(news_text(1), "From: hosta\n\nfirst\n");
    EXPECT_EQ(news_text(2), "From: hostc!hosta\nsecond\n");
    INDEX r1 = news_rec(1);
    EXPECT_EQ(r1.origin_host, host_a);
    EXPECT_EQ(r1.orig_time(), first_on_a.time);
    EXPECT_EQ(r1.author, 3);
    EXPECT_EQ(field_view(r1.title), "hello");
    EXPECT_EQ(field_view(r1.author_id), "taro");
    EXPECT_EQ(r1.deleted, 0);
    EXPECT_EQ(r1.kind32, 1);
    EXPECT_EQ(news_rec(2).origin_host, host_c);
    EXPECT_EQ(news_rec(2).orig_time(), 1234u);
    // The mark is the sender's: a second before its trailer time (more may
    // be stored there in that second), not B's import time.
    EXPECT_EQ(static_cast<uint32_t>(host_board_seq(peer_a, 1)), started - 1);
    EXPECT_NE(net_log().find(" 2 written (0 useless) to news"), std::string::npos);

    // The same file again: nothing new is stored.
    import_on_b(file);
    EXPECT_EQ(news().end, 2);
    EXPECT_EQ(news().next, 3);
    EXPECT_NE(net_log().find(" 0 written (2 useless) to news"), std::string::npos);

    // Nothing newer than the mark: no items, no trailer.
    BOARDSEQ st;
    st.board = 1;
    st.remote_board = 2;
    st.mark = board().last_write;
    as_host(host_a, "hosta");
    EXPECT_EQ(velk_board_file("exchange.tmp", host_b, st, 9, true, 0, now()), export_nothing);
    EXPECT_EQ(st.nothing_new, 1);
}

// One author's articles stored in one second differ only in title or text:
// every one arrives; a copy, whatever path it came by, stays useless.
TEST_F(BoardExchange, ArticlesOfOneAuthorInOneSecondAllArriveOnce)
{
    const uint32_t t = now();
    auto stored_at = [&](int32_t origin, const char* title, const char* text) {
        INDEX rec;
        field_set(rec.title, title);
        field_set(rec.author_id, "taro");
        rec.author = 3;
        rec.origin_host = origin;
        rec.time = t;
        rec.orig_time() = origin == 0 ? 0 : t - 5;
        ASSERT_EQ(bd_append_article(&board(), rec, text), 0);
    };
    const char* const written_here[][2] = {
        {"same", "\nbody one\n"},       // the first
        {"same", "\nbody two\n"},       // the text differs, not its length
        {"other", "\nbody two\n"},      // the title differs
        {"same", "\nbody two\nmore\n"}, // the length differs
    };
    for (const auto& [title, text] : written_here)
        stored_at(0, title, text);
    stored_at(host_c, "relayed", "From: hostc\nc one\n");
    stored_at(host_c, "relayed", "From: hostc\nc two\n");

    const std::string file = export_for_b(t - 86400);
    import_on_b(file);
    ASSERT_EQ(news().end, 6);
    EXPECT_NE(net_log().find(" 6 written (0 useless) to news"), std::string::npos) << net_log();
    EXPECT_EQ(news_text(4), "From: hosta\n\nbody two\nmore\n");
    EXPECT_EQ(news_text(6), "From: hostc!hosta\nc two\n");

    import_on_b(file);
    EXPECT_EQ(news().end, 6);
    EXPECT_NE(net_log().find(" 0 written (6 useless) to news"), std::string::npos) << net_log();
    // C's article by way of another host: its path line differs, its text not.
    INDEX again = news_rec(6);
    EXPECT_EQ(bd_seq_store(&news(), again, "From: hostc!hostx\nc two\n"), seq_useless);
    EXPECT_EQ(news().end, 6);
}

TEST_F(BoardExchange, WhatTheRequesterWroteOrPassedIsNotSentBack)
{
    post("local", "\nmine\n");
    received_on_a(host_b, "From: hostb\nfrom b\n");
    received_on_a(host_c, "From: hostc!hostb\npassed b\n");
    received_on_a(host_c, "From: hostc\nonly c\n");
    import_on_b(export_for_b(now() - 86400));
    ASSERT_EQ(news().end, 2);
    EXPECT_EQ(news_text(1), "From: hosta\n\nmine\n");
    EXPECT_EQ(news_text(2), "From: hostc!hosta\nonly c\n");
}

TEST_F(BoardExchange, BadFilesAndItemsAreRefusedAndLogged)
{
    post("one", "\nx\n");
    const std::string good = export_for_b(now() - 86400);
    // The first item's header ends at 3 + its coded length; the text follows.
    const std::size_t header_end = 3 + (static_cast<uint8_t>(good[1]) | static_cast<uint8_t>(good[2]) << 8);
    auto with_board = [&](int32_t n) {
        std::vector<uint8_t> out{0xFF};
        INDEX h;
        h.number = n;
        h.text_offset = host_a;
        h.text_length = 3;
        h.origin_host = host_a;
        EXPECT_TRUE(velk_encode(index_encode(h), out));
        std::string s(out.begin(), out.end());
        return s + "abc";
    };
    struct Case {
        const char* name;
        std::string bytes;
        const char* logged;
    };
    std::string wrong_first = good;
    wrong_first[0] = 'x';
    const Case cases[] = {
        {"first byte not the marker", wrong_first, " first byte of the file is incorrect"},
        {"board 0", with_board(0), " incorrect board number"},
        {"board 101", with_board(101), " incorrect board number"},
        {"board not in use", with_board(3), " incorrect board number"},
        {"board not requested from this neighbour", with_board(1), " incorrect board number"},
        {"text cut short", good.substr(0, header_end + 2), " incorrect header"},
        {"header cut short", good.substr(0, header_end - 5), " incorrect header"},
    };
    for (const Case& c : cases) {
        fs::remove(velk_log_path());
        import_on_b(c.bytes);
        EXPECT_EQ(news().end, 0) << c.name;
        EXPECT_NE(net_log().find(c.logged), std::string::npos) << c.name << ": " << net_log();
        EXPECT_EQ(host_board_seq(peer_a, 1), 0) << c.name;
    }
    // A file cut after whole items keeps them, and the mark follows them.
    const uint32_t article_time = read(1).time;
    import_on_b(good.substr(0, good.size() - 3));
    EXPECT_EQ(news().end, 1);
    EXPECT_EQ(static_cast<uint32_t>(host_board_seq(peer_a, 1)), article_time - 1);
}

// A request whose mark is older than any requester keeps is damaged: the
// export stops, the log says so and no file is left to send.
TEST_F(BoardExchange, MarkTooOldIsABrokenSequencer)
{
    post("one", "\nx\n");
    BOARDSEQ st;
    st.board = 1;
    st.remote_board = 2;
    st.mark = now() - 40 * 86400;
    EXPECT_EQ(velk_board_file("exchange.tmp", host_b, st, 9, true, 0, now()), export_failed);
    EXPECT_FALSE(fs::exists("exchange.tmp"));
    EXPECT_NE(net_log().find("!sequencer maybe broken"), std::string::npos) << net_log();
    EXPECT_NE(net_log().find("(board 2)"), std::string::npos);
}

TEST_F(BoardExchange, ReceivedFilesOfALineAndNeighbourAreImportedInOrderAndRemoved)
{
    post("one", "\nx\n");
    INDEX one = read(1);
    one.time -= 100;
    ASSERT_EQ(idx_write(&board(), one), 0);
    const std::string first = export_for_b(now() - 86400);
    post("two", "\ny\n");
    const std::string second = export_for_b(one.time + 50);
    peer_a.serial = 5;
    spit(velk_board_file_name(3, 5, 2), second);
    spit(velk_board_file_name(3, 5, 1), first);
    spit(velk_board_file_name(4, 5, 1), first); // another line's file stays
    spit(velk_board_file_name(3, 6, 1), first); // and another neighbour's
    as_host(host_b, "hostb");
    velk_import_boards(peer_a, ".", 3);
    ASSERT_EQ(news().end, 2);
    EXPECT_EQ(field_view(news_rec(1).title), "one");
    EXPECT_EQ(field_view(news_rec(2).title), "two");
    EXPECT_FALSE(fs::exists(velk_board_file_name(3, 5, 1)));
    EXPECT_FALSE(fs::exists(velk_board_file_name(3, 5, 2)));
    EXPECT_TRUE(fs::exists(velk_board_file_name(4, 5, 1)));
    EXPECT_TRUE(fs::exists(velk_board_file_name(3, 6, 1)));
}

TEST_F(BoardExchange, MnotesResponsesTravelAndComeBackUnderTheirNote)
{
    for (BDATA* b : {&board(), &news()}) {
        b->mnotes = 1;
        b->flag.fill(4);
        bd_set_methods(b);
    }
    post("topic", "\nbase\n");
    respond(1, "\nfrom a\n");
    const uint32_t mark = now() - 86400;
    import_on_b(export_for_b(mark));
    ASSERT_EQ(news().end, 1);
    INDEX on_b = news_rec(1);
    EXPECT_EQ(field_view(on_b.author_id), "@hosta");
    EXPECT_EQ(on_b.origin_host, host_a);
    EXPECT_EQ(mn_res_count(on_b), 1);

    // B responds; B exports its board 2 for A's board 1, whose request A
    // made of B.
    as_host(host_b, "hostb");
    ASSERT_EQ(mn_store_res_text(&news(), on_b, "\nfrom b\n"), 0);
    BOARDSEQ st;
    st.board = 2;
    st.remote_board = 1;
    st.mark = mark;
    st.cursor = 0;
    ASSERT_EQ(velk_board_file("back.tmp", host_a, st, 9, true, 0, now()), export_ready);
    HOST peer_b{};
    field_set(peer_b.board_remote[0], "news");
    as_host(host_a, "hosta");
    EXPECT_EQ(bd_seq_import("back.tmp", peer_b), 0);

    // A's own response did not come back; B's is under A's note 1.
    EXPECT_EQ(board().end, 1);
    EXPECT_EQ(mn_res_count(read(1)), 2);
    RES r;
    ASSERT_EQ(mn_get_res(&board(), 1, 2, r), 0);
    EXPECT_EQ(r.origin_host, static_cast<uint32_t>(host_b));
    std::string text;
    ASSERT_EQ(mn_read_res_text(&board(), r, text), 0);
    EXPECT_EQ(text, "From: hostb\n\nfrom b\n");
}

} // namespace
} // namespace kavo::test
