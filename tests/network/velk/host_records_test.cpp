// The network's host tables: host.dat and velklink.dat byte for byte, their
// loading, lookups, addresses, routing and the neighbours' spools.
#include "tests/areas/user_test_support.h"

#include "areas/tree/area_tree.h"
#include "areas/tree/system_areas.h"
#include "core/base/config.h"
#include "core/base/time_format.h"
#include "core/text/fixed_str.h"
#include "network/velk/host_records.h"
#include "network/velk/host_editor.h"
#include "network/velk/velk_codec.h"
#include "network/velk/velk_log.h"
#include "network/velk/velk_peer.h"
#include "network/velk/velk_route.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kavo {
namespace {

using namespace kavo::test;

class NetTables : public ::testing::Test {
protected:
    NetTables() : saved_velk_(velk_def), saved_area_(sysareas[SYS_VELK])
    {
        fs::create_directory("velk");
        field_set(sysareas[SYS_VELK].directory, "velk");
        velk_def.velk_id = 100;
        velk_def.velk_name = "home";
        velk_def.velk_comment = "our host";
        velk_def.velk_logdir = "velk";
        velk_tables_clear();
    }
    ~NetTables() override
    {
        velk_tables_clear();
        velk_def = saved_velk_;
        sysareas[SYS_VELK] = saved_area_;
    }

    // A neighbour HOST record as the area's add makes it.
    static HOST neighbour(int serial, int vlink, int level = 1)
    {
        HOST h{};
        h.serial = static_cast<int16_t>(serial);
        h.vlink_index = static_cast<int16_t>(vlink);
        h.level = static_cast<uint8_t>(level);
        h.version = host_version;
        std::strcpy(h.command, "127.0.0.1:2323");
        std::strcpy(h.password, "secret");
        return h;
    }
    static VLINK host_link(int index, int32_t id, const char* name, std::initializer_list<int32_t> links = {})
    {
        VLINK v{};
        v.index = static_cast<int16_t>(index);
        v.host_id = id;
        std::strcpy(v.name, name);
        v.updated = v.changed = now();
        int n = 0;
        for (int32_t l : links)
            vlink_set_link(v, n++, l);
        return v;
    }
    // Loads an empty network, then writes the given links and hosts.
    void build(std::vector<VLINK> links, std::vector<HOST> hosts)
    {
        velk_load();
        for (VLINK& v : links)
            ASSERT_EQ(vlink_write(v), 0);
        for (HOST& h : hosts)
            ASSERT_EQ(host_write(h), 0);
        velk_sort();
    }

    UserDir dir;
    TestLines lines;

private:
    VelkDef saved_velk_;
    BDATA saved_area_;
};

TEST_F(NetTables, HostFileRoundTripAndDeletedRecords)
{
    HOST b = neighbour(2, 2);
    b.deleted = 1;
    build({host_link(1, 201, "alpha"), host_link(2, 202, "beta"), host_link(3, 203, "gamma")},
          {neighbour(1, 1, 3), b, neighbour(3, 3)});
    EXPECT_EQ(fs::file_size("velk/host.dat"), 3 * host_size);
    EXPECT_EQ(fs::file_size("velk/velklink.dat"), 4 * vlink_size);
    const std::string bytes = slurp("velk/host.dat");
    EXPECT_EQ(bytes.substr(2, 15), std::string("127.0.0.1:2323\0", 15));
    EXPECT_EQ(bytes.substr(190, 7), std::string("secret\0", 7)); // as the format keeps it
    EXPECT_EQ(bytes[133], 3);
    EXPECT_EQ(static_cast<uint8_t>(bytes[204]), 0x00);
    EXPECT_EQ(bytes[205], 0x02);
    EXPECT_EQ(bytes[host_size + 201], 1); // the deleted flag of serial 2
    // Owner-only: the file keeps the link passwords.
    EXPECT_EQ(fs::status("velk/host.dat").permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);

    for (int pass = 0; pass < 2; ++pass) { // as written, then as loaded at start-up
        SCOPED_TRACE(pass);
        EXPECT_EQ(velk_host_count(), 3);
        EXPECT_EQ(velk_host_vlink(1), 1);
        EXPECT_EQ(velk_host_vlink(2), -1);
        EXPECT_EQ(velk_host_flags(1), 3);
        EXPECT_EQ(velk_vlink_known(), 4);
        HOST h;
        EXPECT_NE(velk_find_host(202, h), 0);
        ASSERT_EQ(velk_find_host(203, h), 0);
        EXPECT_EQ(int{h.serial}, 3);
        EXPECT_STREQ(h.password, "secret");
        velk_load();
    }
}

TEST_F(NetTables, HostWriteRefusesBadSerialsAndKeepsTheFile)
{
    build({host_link(1, 201, "alpha")}, {neighbour(1, 1)});
    const std::string before = slurp("velk/host.dat");
    for (int serial : {0, -1, 3, 61}) {
        SCOPED_TRACE(serial);
        HOST h = neighbour(serial, 1);
        EXPECT_EQ(host_write(h), 1);
    }
    HOST bad_link = neighbour(2, vlink_max);
    EXPECT_EQ(host_write(bad_link), 1);
    EXPECT_EQ(slurp("velk/host.dat"), before);
    EXPECT_EQ(velk_host_count(), 1);
    HOST h;
    EXPECT_EQ(host_read(0, h), 1);
    EXPECT_EQ(host_read(2, h), 1);
}

TEST_F(NetTables, FindByNameOrId)
{
    build({host_link(1, 123, "abc"), host_link(2, 0, ""), host_link(3, 45, "Zeta-1")}, {});
    struct Case {
        const char* text;
        int index;
    };
    const Case cases[] = {
        {"0123", 1},
        {"Abc", 1},
        {"\x82\x60\x82\x82\x82\x83", 1}, // full-width letters
        {"zeta-1", 3},
        {"045", 3},
        {"home", 0},
        {"0100", 0},
        {"0", -1},  // never a free slot
        {"0x", -1},
        {"", -1},
        {"abcdefghijklmnopqr", -1}, // 18 bytes
        {"nobody", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(vlink_find(c.text), c.index);
    }
    EXPECT_EQ(velk_host_id("ABC"), 123);
    EXPECT_STREQ(velk_host_name(45), "Zeta-1");
    EXPECT_EQ(velk_host_name(46), nullptr);
    const std::vector<int> order = velk_order();
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order, (std::vector<int>{0, 2, 1, 3})); // own first, free slot, then by name
}

TEST_F(NetTables, RecordsFromAPeerAreCheckedAndOurOwnIsKept)
{
    build({host_link(1, 123, "abc")}, {});
    struct Case {
        const char* what;
        VLINK v;
        bool ok;
    };
    VLINK negative_link = host_link(5, 300, "far", {7, -2});
    const Case cases[] = {
        {"a new host", host_link(5, 300, "far", {123, 100}), true},
        {"a known host again", host_link(5, 123, "ABC"), true},
        {"our own ID", host_link(5, 100, "other"), false},
        {"our own name", host_link(5, 301, "home"), false},
        {"another host's name", host_link(5, 301, "abc"), false},
        {"no ID", host_link(5, 0, "x"), false},
        {"a name read as an ID", host_link(5, 302, "0123"), false},
        {"blank in the name", host_link(5, 303, "a b"), false},
        {"a negative link", negative_link, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vlink_check_remote(c.v).empty(), c.ok) << vlink_check_remote(c.v);
    }
    // Record 0 is written only with this host's ID.
    VLINK takeover = host_link(0, 999, "home");
    EXPECT_EQ(vlink_write(takeover), 1);
    VLINK own;
    ASSERT_EQ(vlink_read(0, own), 0);
    EXPECT_EQ(int32_t{own.host_id}, 100);
}

// The host editor stores only what the sysop changed over what a network
// session wrote meanwhile, releases busy, and sets days from the grid.
TEST_F(NetTables, EditorKeepsWhatASessionStoredMeanwhile)
{
    build({host_link(1, 201, "peer")}, {neighbour(1, 1)});
    VLINK v;
    HOST edited;
    ASSERT_EQ(vlink_read(1, v), 0);
    ASSERT_EQ(host_read(1, edited), 0);

    HOST session = edited; // a call on another line while the sysop edits
    session.last_access = 12345;
    session.busy = 1;
    session.call_request = 1;
    host_set_board_seq(session, 3, 777);
    ASSERT_EQ(host_write(session), 0);

    lines.line(0).typeahead = "v;5;o;o;;w";
    EXPECT_EQ(velk_edit_host(v, edited), 0);
    HOST stored;
    ASSERT_EQ(host_read(1, stored), 0);
    EXPECT_EQ(int{stored.level}, 5);
    EXPECT_EQ(uint32_t{stored.last_access}, 12345u);
    EXPECT_EQ(host_board_seq(stored, 3), 777);
    EXPECT_EQ(int{stored.call_request}, 1);
    EXPECT_EQ(int{stored.busy}, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored.connect_days), 7), std::string("\1\0\0\0\0\0\0", 7));
    EXPECT_EQ(velk_host_flags(1), HOSTF_CALL | 5);
}

// A network session stores only the fields it changed since it read the
// record (or last stored it): what another line or the sysop stored
// meanwhile stays, and times and marks never go back.
TEST_F(NetTables, SessionSaveKeepsWhatAnotherLineStoredMeanwhile)
{
    build({host_link(1, 201, "peer")}, {neighbour(1, 1)});
    HOST base;
    ASSERT_EQ(host_read(1, base), 0);
    HOST session = base;

    HOST other = base; // another line's session with the same neighbour
    other.vlink_seq = 5000;
    other.last_access = 9000;
    other.call_request = 1;
    other.level = 4;
    host_set_board_seq(other, 3, 777);
    ASSERT_EQ(host_write(other), 0);

    session.vlink_seq = 4000;  // raised, but less than the other line's
    session.last_access = 8000;
    session.last_try = 7000;
    session.peer_level = 9;
    session.protocol = 4;
    session.busy = 1;
    session.busy = 0;          // set and released: not a change
    ASSERT_EQ(host_save_session(session, base), 0);
    HOST stored;
    ASSERT_EQ(host_read(1, stored), 0);
    EXPECT_EQ(uint32_t{stored.vlink_seq}, 5000u);
    EXPECT_EQ(uint32_t{stored.last_access}, 9000u);
    EXPECT_EQ(uint32_t{stored.last_try}, 7000u);
    EXPECT_EQ(int{stored.call_request}, 1);
    EXPECT_EQ(int{stored.peer_level}, 9);
    EXPECT_EQ(int{stored.protocol}, 4);
    EXPECT_EQ(int{stored.level}, 4);
    EXPECT_EQ(host_board_seq(stored, 3), 777);
    EXPECT_EQ(std::memcmp(&base, &session, sizeof base), 0);

    // The sysop resets the mark; the session's next store leaves it unless
    // the session moved the mark again, and then only upwards.
    stored.vlink_seq = 10;
    ASSERT_EQ(host_write(stored), 0);
    ASSERT_EQ(host_save_session(session, base), 0);
    ASSERT_EQ(host_read(1, stored), 0);
    EXPECT_EQ(uint32_t{stored.vlink_seq}, 10u);
    session.vlink_seq = 6000;
    ASSERT_EQ(host_save_session(session, base), 0);
    ASSERT_EQ(host_read(1, stored), 0);
    EXPECT_EQ(uint32_t{stored.vlink_seq}, 6000u);
}

TEST_F(NetTables, TransmitEditorSetsABoardsRemoteName)
{
    const BDATA saved = boards[0];
    boards[0].empty = 0;
    field_set(boards[0].name, "general");
    build({host_link(1, 201, "peer")}, {neighbour(1, 1)});
    VLINK v;
    HOST h;
    ASSERT_EQ(vlink_read(1, v), 0);
    ASSERT_EQ(host_read(1, h), 0);
    lines.line(0).typeahead = "x;b;c;on;1;Remote;;l;q;q;w";
    EXPECT_EQ(velk_edit_host(v, h), 0);
    boards[0] = saved;
    const std::string out = lines.take();
    EXPECT_NE(out.find("=> general\r\n"), std::string::npos);
    EXPECT_NE(out.find(" 1 (peer)remote => general\r\n"), std::string::npos);
    HOST stored;
    ASSERT_EQ(host_read(1, stored), 0);
    EXPECT_STREQ(stored.board_remote[0], "remote");
    EXPECT_NE(host_board_seq(stored, 0), 0);
    EXPECT_EQ(int{stored.board_transport}, 1);
    EXPECT_EQ(int{stored.board_call}, 1);
}

TEST_F(NetTables, AddressOfARemoteUser)
{
    build({host_link(1, 123, "abc")}, {});
    EXPECT_STREQ(velk_address("taro", 100), "taro");
    EXPECT_STREQ(velk_address("taro", 0), "taro");
    EXPECT_STREQ(velk_address("taro", 123), "taro@abc");
    EXPECT_STREQ(velk_address("taro", 45), "taro@???");
    lines.line(0).login_level = 9;
    EXPECT_STREQ(velk_address("taro", 45), "taro@045");
}

// home (100) has neighbours n1 (level 5), n2 (global off) and n3; far hosts
// f1 (listed by n2 and n3) and f2 (behind f1).
class NetRoute : public NetTables {
protected:
    void SetUp() override
    {
        HOST n2 = neighbour(2, 2);
        n2.global_off = 1;
        build({host_link(1, 201, "n1"), host_link(2, 202, "n2", {301}), host_link(3, 203, "n3", {301}),
               host_link(4, 301, "f1", {202, 203, 302}), host_link(5, 302, "f2", {301})},
              {neighbour(1, 1, 5), n2, neighbour(3, 3)});
        lines.line(0).login_level = 3;
    }
};

TEST_F(NetRoute, LevelsModesAndHops)
{
    EXPECT_EQ(velk_route(201, ROUTE_USER), 0); // level 5 above the login level 3
    EXPECT_EQ(velk_route(201, ROUTE_RELAY), 201);
    EXPECT_EQ(velk_route(301, ROUTE_USER), 202); // both list it: lower index wins
    EXPECT_EQ(velk_route(301, ROUTE_RELAY), 203); // n2 is global off
    EXPECT_EQ(velk_route(302, ROUTE_RELAY), 203); // three hops
    EXPECT_EQ(velk_route(999, ROUTE_RELAY), 0);
    EXPECT_EQ(velk_route(0, ROUTE_RELAY), 0);

    HOST h;
    ASSERT_EQ(host_read(3, h), 0);
    h.sleep = 1;
    ASSERT_EQ(host_write(h), 0);
    EXPECT_EQ(velk_route(302, ROUTE_RELAY), 0);
}

TEST_F(NetRoute, SpoolIsMarkedTakenAndRestarted)
{
    int32_t hop = 0;
    int level = -1;
    int fd = velk_open_spool(301, ROUTE_RELAY, hop, level);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(hop, 203);
    EXPECT_EQ(level, 0);
    const uint8_t rec[4] = {1, 0, 0, 2};
    EXPECT_EQ(velkwrite(fd, rec), 0);
    close_fd(fd);
    EXPECT_EQ(slurp("velk/snd003.dat"), std::string("\xFF\x04\x00\x01\xFF\x02\x02", 7));

    HOST h;
    ASSERT_EQ(host_read(3, h), 0);
    std::string taken;
    ASSERT_EQ(velk_spool_take(h, taken), 0);
    EXPECT_EQ(taken, "velk/snd003.out");
    EXPECT_FALSE(fs::exists("velk/snd003.dat"));
    fd = velk_open_spool(301, ROUTE_RELAY, hop, level);
    ASSERT_GE(fd, 0);
    close_fd(fd);
    EXPECT_EQ(slurp("velk/snd003.dat"), "\xFF");
    // An unsent hand-off is handed over again before a new one.
    ASSERT_EQ(velk_spool_take(h, taken), 0);
    EXPECT_EQ(slurp(taken).size(), 7u);
    velk_spool_sent(taken);
    ASSERT_EQ(velk_spool_take(h, taken), 0);
    EXPECT_EQ(slurp(taken), "\xFF");
    velk_spool_sent(taken);
    EXPECT_EQ(velk_spool_take(h, taken), 1);

    EXPECT_EQ(velk_open_spool(999, ROUTE_RELAY, hop, level), -1);
}

TEST_F(NetTables, LoadBuildsOwnRecordAndDropsStaleHosts)
{
    build({host_link(1, 201, "used"), host_link(2, 202, "stale"), host_link(3, 203, "future")},
          {neighbour(1, 1)});
    // Age the records behind the host's back, as an old file would be.
    std::string bytes = slurp("velk/velklink.dat");
    auto put32 = [&](std::size_t off, uint32_t v) { std::memcpy(bytes.data() + off, &v, 4); };
    put32(6, now() - 2'700'000); // own record past 30 days: rebuilt with its links
    put32(vlink_size * 1 + 6, now() - 6'000'000);
    put32(vlink_size * 2 + 6, now() - 6'000'000);
    put32(vlink_size * 3 + 6, now() + 100'000);
    std::ofstream(std::string("velk/velklink.dat"), std::ios::binary | std::ios::trunc) << bytes;

    velk_load();
    EXPECT_EQ(vlink_find("used"), 1); // a neighbour's own record stays
    EXPECT_EQ(vlink_find("stale"), -1);
    EXPECT_EQ(velk_vlink_known(), 3);
    VLINK v;
    ASSERT_EQ(vlink_read(3, v), 0);
    const uint32_t updated = v.updated;
    EXPECT_LE(updated, now());
    ASSERT_EQ(vlink_read(0, v), 0);
    const int32_t id = v.host_id;
    EXPECT_EQ(id, 100);
    EXPECT_STREQ(v.name, "home");
    EXPECT_STREQ(v.program_version, version);
    EXPECT_EQ(vlink_link(v, 0), 201);
    EXPECT_EQ(vlink_link(v, 1), 0);
    const std::string log = slurp(velk_log_path());
    EXPECT_NE(log.find(" vlink delete (stale)\n"), std::string::npos);
    EXPECT_EQ(log.find("secret"), std::string::npos);
}

TEST_F(NetTables, StartUpRefusesAChangedIdOrAForeignVersion)
{
    build({}, {neighbour(1, 0)});
    velk_def.velk_id = 101;
    EXPECT_EQ(run_child([] { velk_load(); }), 1);
    velk_def.velk_id = 100;
    EXPECT_EQ(run_child([] { velk_load(); }), 99);

    std::string bytes = slurp("velk/host.dat");
    bytes[204] = 0x01;
    std::ofstream(std::string("velk/host.dat"), std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(run_child([] { velk_load(); }), 1);
}

} // namespace
} // namespace kavo
