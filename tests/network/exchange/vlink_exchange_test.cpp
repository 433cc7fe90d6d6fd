// The host-list exchange: which records a sender offers a neighbour, and how
// a received list is merged (ages, own record, checks, damage, the limit).
#include "tests/areas/user_test_support.h"

#include "areas/tree/area_tree.h"
#include "areas/tree/system_areas.h"
#include "core/base/config.h"
#include "core/base/time_format.h"
#include "core/text/fixed_str.h"
#include "network/velk/host_records.h"
#include "network/velk/velk_codec.h"
#include "network/velk/velk_log.h"
#include "network/exchange/vlink_exchange.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace kavo {
namespace {

using namespace kavo::test;

// Drives the sending and the merging of host records through real files, then checks the stored
// list, the neighbour's mark and the log. The settings and tables are global to the process, so
// one process plays one host at a time: the fixture starts as host 100, and become() turns it into
// another. A test stores list records, then the neighbours that point at them by index, and calls
// velk_write_own() before sending, because the host's own record at index 0 is to carry those
// neighbours as links.
constexpr uint32_t day = 86'400;

class VlinkExchange : public ::testing::Test {
protected:
    // The globals are copied in the initialiser list, before become() overwrites them in the body.
    VlinkExchange() : saved_velk_(velk_def), saved_area_(sysareas[SYS_VELK]) { become("home", 100); }
    ~VlinkExchange() override
    {
        velk_tables_clear();
        velk_def = saved_velk_;
        sysareas[SYS_VELK] = saved_area_;
    }

    // Switches this process to the host of that name and ID, with a network
    // directory of its own, and loads its (possibly new) lists.
    void become(const char* name, int32_t id)
    {
        fs::create_directory(name);
        field_set(sysareas[SYS_VELK].directory, name);
        velk_def.velk_id = id;
        velk_def.velk_name = name;
        velk_def.velk_comment = "a host";
        velk_def.velk_logdir = name;
        // Emptied before loading, so that a second become() starts without the records of the
        // first host.
        velk_tables_clear();
        velk_load();
    }

    static VLINK rec(int index, int32_t id, const char* name, uint32_t updated,
                     std::initializer_list<int32_t> links = {})
    {
        VLINK v{};
        v.index = static_cast<int16_t>(index);
        v.host_id = id;
        std::strcpy(v.name, name);
        v.updated = v.changed = updated;
        int n = 0;
        for (int32_t l : links)
            vlink_set_link(v, n++, l);
        return v;
    }
    // The neighbour with serial 1 whose list record is index.
    static HOST neighbour(int vlink)
    {
        HOST h{};
        h.serial = 1;
        h.vlink_index = static_cast<int16_t>(vlink);
        h.level = 1;
        h.version = host_version;
        std::strcpy(h.command, "127.0.0.1:2323");
        std::strcpy(h.password, "secret");
        return h;
    }
    static std::vector<uint8_t> coded(const std::vector<VLINK>& recs)
    {
        // The marker stands once, ahead of the records, so whoever joins two results must drop the
        // second one's first byte.
        std::vector<uint8_t> out{velk_marker};
        for (const VLINK& v : recs) {
            uint8_t raw[vlink_size];
            vlink_encode(v, raw);
            EXPECT_TRUE(velk_encode(raw, out));
        }
        return out;
    }
    static void put(const char* path, const std::vector<uint8_t>& bytes)
    {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    static std::vector<VLINK> records_of(const std::string& bytes)
    {
        VelkReader r(vlink_size);
        r.feed(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        std::vector<VLINK> out;
        uint8_t raw[vlink_size];
        // Reading ends at the first status that is not a record, be it the end or damage, so
        // callers compare the number of records.
        while (r.next(raw, true) == VelkStatus::record) {
            VLINK v{};
            vlink_decode(raw, v);
            out.push_back(v);
        }
        return out;
    }
    static VLINK stored(int index)
    {
        VLINK v{};
        // EXPECT rather than ASSERT, since ASSERT cannot return from a function with a result; a
        // failed read gives back the record as it stands.
        EXPECT_EQ(vlink_read(index, v), 0);
        return v;
    }

    UserDir dir;
    TestLines lines;

private:
    VelkDef saved_velk_;
    BDATA saved_area_;
};

TEST_F(VlinkExchange, SenderOffersNamedRecordsChangedAfterTheMarkButNotTheNeighbours)
{
    const uint32_t t = now();
    for (VLINK v : {rec(1, 200, "peer", t), rec(2, 300, "before", t - 10 * day), rec(3, 400, "after", t - day)})
        ASSERT_EQ(vlink_write(v), 0);
    // ID 0 and an empty name make this a freed entry; its time is past the mark, so the time is
    // not what keeps it out.
    VLINK freed = rec(4, 0, "", t);
    ASSERT_EQ(vlink_write(freed), 0);
    HOST h = neighbour(1);
    ASSERT_EQ(host_write(h), 0);
    ASSERT_EQ(velk_write_own(), 0);

    put("out.tmp", {velk_marker});
    // With the mark two days back, 400 (one day old) passes and 300 (ten days old) does not; 200
    // is current but is the receiver itself. The result is 1 although two records go out, so it is
    // no count.
    EXPECT_EQ(velk_send_vlink(h, "out.tmp", t - 2 * day), 1);
    const std::vector<VLINK> sent = records_of(slurp("out.tmp"));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(+sent[0].host_id, 100); // this host's own record carries its neighbours
    EXPECT_EQ(vlink_link(sent[0], 0), 200);
    EXPECT_EQ(+sent[1].host_id, 400);
    for (const VLINK& v : sent)
        EXPECT_EQ(static_cast<uint16_t>(v.index), vlink_index_sent);

    // nothing newer than the mark: the file keeps only its marker
    put("out.tmp", {velk_marker});
    EXPECT_EQ(velk_send_vlink(h, "out.tmp", t + day), 0);
    EXPECT_EQ(slurp("out.tmp"), "\xFF");
    // a file that cannot be written fails the half
    EXPECT_EQ(velk_send_vlink(h, "missing/out.tmp", 0), -1);
}

TEST_F(VlinkExchange, ImportUpdatesAddsAndSkipsAsTheRecordsDeserve)
{
    const uint32_t t = now();
    for (VLINK v : {rec(1, 200, "peer", t - 70 * day), rec(2, 300, "fresh", t - day), rec(3, 500, "older", t - 80 * day)})
        ASSERT_EQ(vlink_write(v), 0);
    HOST h = neighbour(1);
    h.vlink_seq = t - 5 * day;
    ASSERT_EQ(host_write(h), 0);
    const VLINK own_before = stored(0);

    // The ID is this host's own. The record must not replace entry 0, yet it alone carries t +
    // day, the value the mark is expected to reach.
    VLINK own = rec(0xFFFF, 100, "thief", t + day);
    // An age of 59 days is still accepted; 61 days, below, is not.
    VLINK peer = rec(0xFFFF, 200, "peer", t - 59 * day, {100, 600});
    peer.changed = t - 3 * day;
    VLINK stale_update = rec(0xFFFF, 300, "fresh", t - 2 * day); // not newer than stored
    VLINK too_old = rec(0xFFFF, 700, "ancient", t - 61 * day);
    VLINK takeover = rec(0xFFFF, 800, "fresh", t);             // another host's name
    VLINK added = rec(0xFFFF, 600, "far", t - day, {200});
    added.changed = t - 4 * day;
    VLINK after_damage = rec(0xFFFF, 900, "lost", t);
    std::vector<uint8_t> bytes = coded({own, peer, stale_update, too_old, takeover, added});
    bytes.insert(bytes.end(), {0x00, 0x04, 0x01}); // a length no record codes to
    const std::vector<uint8_t> tail = coded({after_damage});
    // Skips the marker that coded() put first, as the stream already has one; the intact record
    // then follows the damage and is not taken.
    bytes.insert(bytes.end(), tail.begin() + 1, tail.end());
    put("in.tmp", bytes);

    velk_import_vlink(h, "in.tmp");

    EXPECT_FALSE(fs::exists("in.tmp"));
    const VLINK own_after = stored(0);
    EXPECT_EQ(std::memcmp(&own_before, &own_after, vlink_size), 0) << "this host's record never changes";
    const VLINK p = stored(1);
    EXPECT_EQ(vlink_link(p, 1), 600);
    EXPECT_EQ(+p.updated, t - 59 * day);
    // The changed time is set at the merge, not copied: the sender gave t - 3 days.
    EXPECT_GE(+p.changed, t);
    EXPECT_EQ(+stored(2).updated, t - day);
    EXPECT_EQ(vlink_index(700), -1);
    EXPECT_EQ(vlink_index(800), -1);
    EXPECT_EQ(vlink_index(900), -1);
    EXPECT_EQ(vlink_find("far"), 4);
    EXPECT_EQ(velk_vlink_known(), 5);
    // This host comes first, the others by name: far, fresh, older, peer.
    EXPECT_EQ(velk_order(), (std::vector<int>{0, 4, 2, 3, 1}));

    // the mark rose to the newest changed time among the records taken
    EXPECT_EQ(+h.vlink_seq, t + day);
    // Read back from the file, to show that the raised mark was stored and not just set in h.
    HOST disk{};
    ASSERT_EQ(host_read(1, disk), 0);
    EXPECT_EQ(+disk.vlink_seq, t + day);

    const std::string log = slurp(velk_log_path());
    for (const char* line : {" vlink update (peer)\n", " ignore old vlink data (fresh)\n", " vlink add (far)\n",
                             " !vlink data refused (0800) another host's name\n", " !data error 'in.tmp'\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // Records that are too old or bear this host's ID are passed over without a log line.
    EXPECT_EQ(log.find("ancient"), std::string::npos);
    EXPECT_EQ(log.find("thief"), std::string::npos);
}

TEST_F(VlinkExchange, AFullListDropsNewHostsAndAMissingFileOnlySorts)
{
    const uint32_t t = now();
    for (int i = 1; i < vlink_max; ++i) {
        VLINK v = rec(i, 1000 + i, ("h" + std::to_string(i)).c_str(), t);
        ASSERT_EQ(vlink_write(v), 0);
    }
    HOST h = neighbour(1);
    ASSERT_EQ(host_write(h), 0);
    put("in.tmp", coded({rec(0xFFFF, 5000, "onemore", t)}));
    velk_import_vlink(h, "in.tmp");
    EXPECT_EQ(vlink_index(5000), -1);
    EXPECT_EQ(velk_vlink_count(), vlink_max);
    // The add line is logged before the lack of room is, so by itself it does not prove that a
    // host was stored.
    EXPECT_NE(slurp(velk_log_path()).find(" vlink add (onemore)\n  -- too much vlink data\n"), std::string::npos);

    velk_import_vlink(h, "in.tmp"); // gone: nothing to do
    EXPECT_EQ(velk_vlink_known(), vlink_max);
}

TEST_F(VlinkExchange, ANeighbourLearnsTheSendersOtherNeighbours)
{
    // home (100) has neighbours peer (200) and far (600)
    const uint32_t t = now();
    VLINK peer = rec(1, 200, "peer", t);
    VLINK far = rec(2, 600, "far", t, {100});
    ASSERT_EQ(vlink_write(peer), 0);
    ASSERT_EQ(vlink_write(far), 0);
    HOST to_peer = neighbour(1);
    ASSERT_EQ(host_write(to_peer), 0);
    HOST to_far = neighbour(2);
    to_far.serial = 2;
    ASSERT_EQ(host_write(to_far), 0);
    // Both neighbours must be stored by now, or the own record would lack the links 200 and 600
    // checked at the end.
    ASSERT_EQ(velk_write_own(), 0);
    put("velkdata", {velk_marker});
    ASSERT_EQ(velk_send_vlink(to_peer, "velkdata", 0), 1);

    become("peer", 200);
    // Older than the record home sends and without links, so the links found later must have come
    // from the file.
    VLINK home = rec(1, 100, "home", t - 40 * day);
    ASSERT_EQ(vlink_write(home), 0);
    HOST from_home = neighbour(1);
    ASSERT_EQ(host_write(from_home), 0);
    velk_import_vlink(from_home, "velkdata");

    const VLINK h = stored(1);
    EXPECT_STREQ(h.name, "home");
    EXPECT_EQ(vlink_link(h, 0), 200);
    EXPECT_EQ(vlink_link(h, 1), 600);
    EXPECT_EQ(vlink_find("far"), 2);
    EXPECT_EQ(vlink_link(stored(2), 0), 100);
    EXPECT_EQ(+stored(0).host_id, 200);
}

} // namespace
} // namespace kavo
