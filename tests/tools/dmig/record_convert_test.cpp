// The record conversions, checked byte for byte against records built here
// from the documented layouts of the old and the current formats.
#include "tools/dmig/record_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kavo {
namespace {

using Bytes = std::vector<uint8_t>;

void put(Bytes& b, std::size_t at, std::string_view text) { std::memcpy(b.data() + at, text.data(), text.size()); }

void put16(Bytes& b, std::size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put32(Bytes& b, std::size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Fills a run with a recognisable pattern that starts at seed.
void fill(Bytes& b, std::size_t at, std::size_t n, uint8_t seed)
{
    for (std::size_t i = 0; i < n; ++i)
        b[at + i] = static_cast<uint8_t>(seed + i * 7);
}

// An old neighbour record with every field set, and the new record it must
// give: built separately, offset by offset.
struct HostPair {
    Bytes old_rec = Bytes(2048, 0);
    Bytes want = Bytes(5120, 0);
};

HostPair host_pair()
{
    HostPair p;
    Bytes& o = p.old_rec;
    Bytes& w = p.want;
    put16(o, 0, 7);
    put16(w, 0, 7);
    put(o, 2, "kavo.example.jp:2323");
    put(w, 2, "kavo.example.jp:2323");
    fill(o, 130, 4, 1); // sleep, upload protocol, global off, level
    fill(w, 130, 4, 1);
    fill(o, 134, 6, 20); // link index, retry and access intervals
    fill(w, 134, 6, 20);
    fill(o, 140, 32, 40); // connect hours and days
    fill(w, 140, 32, 40);
    fill(o, 172, 8, 90); // last access, last try
    fill(w, 172, 8, 90);
    fill(o, 180, 10, 110); // download level .. pool call, link data sequence
    fill(w, 180, 10, 110);
    put(o, 190, "secret9");
    put(w, 190, "secret9");
    o[200] = 3; // peer level
    w[200] = 3;
    o[201] = 1; // deleted
    w[201] = 1;
    o[1502] = 1; // call request
    w[202] = 1;
    o[1503] = 4; // protocol
    w[203] = 4;
    put16(w, 204, 0x200);
    for (std::size_t i = 0; i < 30; ++i) {
        put32(o, 202 + 4 * i, 1000000 + i);
        put32(w, 206 + 4 * i, 1000000 + i);
        const std::string name = "board" + std::to_string(i);
        put(o, 322 + 22 * i, name);
        put(w, 606 + 22 * i, name);
    }
    for (std::size_t i = 0; i < 20; ++i) {
        put32(o, 982 + 4 * i, 2000000 + i);
        put32(w, 2806 + 4 * i, 2000000 + i);
        const std::string name = "pool" + std::to_string(i);
        put(o, 1062 + 22 * i, name);
        put(w, 3006 + 22 * i, name);
    }
    fill(o, 1504, 544, 9); // not carried over
    return p;
}

Bytes convert_host(const Bytes& old_rec)
{
    Bytes out(host_size, 0xEE);
    host_convert(std::span<const uint8_t, oldhost_size>(old_rec.data(), oldhost_size),
                 std::span<uint8_t, host_size>(out.data(), host_size));
    return out;
}

TEST(RecordConvert, HostRecordGoldenBytes)
{
    const HostPair p = host_pair();
    const Bytes got = convert_host(p.old_rec);
    ASSERT_EQ(got.size(), p.want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], p.want[i]) << "offset " << i;

    HOST h;
    host_decode(std::span<const uint8_t, host_size>(got.data(), host_size), h);
    EXPECT_EQ(int{h.version}, host_version);
    EXPECT_STREQ(h.board_remote[29], "board29");
    EXPECT_STREQ(h.board_remote[30], "");
    EXPECT_EQ(int{h.pool_seq[19]}, 2000019);
}

TEST(RecordConvert, HostTextsWithoutTheirNulAreCutAndTerminated)
{
    HostPair p = host_pair();
    std::memset(p.old_rec.data() + 2, 'c', 128);   // command fills its field
    std::memset(p.old_rec.data() + 190, 'p', 10);  // so does the password
    std::memset(p.old_rec.data() + 322, 'r', 22);  // and the first remote board
    const Bytes got = convert_host(p.old_rec);
    HOST h;
    host_decode(std::span<const uint8_t, host_size>(got.data(), host_size), h);
    EXPECT_EQ(std::string(h.command), std::string(127, 'c'));
    EXPECT_EQ(std::string(h.password), std::string(9, 'p'));
    EXPECT_EQ(std::string(h.board_remote[0]), std::string(21, 'r'));
    EXPECT_EQ(int{h.sleep}, 1); // the next field is untouched
    EXPECT_STREQ(h.board_remote[1], "board1");
}

TEST(RecordConvert, UserRecordGoldenBytes)
{
    Bytes o(1024, 0);
    fill(o, 0, 1024, 3); // every old byte set
    put16(o, 0, 42);
    std::memset(o.data() + 2, 0, 30); // ID, pending ID, password
    put(o, 2, "taro");
    put(o, 22, "pass1");

    Bytes want(2048, 0);
    std::memcpy(want.data(), o.data(), 102);                 // serial .. mail counters
    std::memcpy(want.data() + 182, o.data() + 102, 80);      // pool marks 0-19
    std::memcpy(want.data() + 882, o.data() + 302, 120);     // board marks 0-29
    std::memcpy(want.data() + 552, o.data() + 552, 328);     // screen lines .. auto-signature
    put16(want, 880, 512);                                   // bytes 1002-1023 stay zero

    Bytes got(user_size, 0xEE);
    user_convert(std::span<const uint8_t, olduser_size>(o.data(), olduser_size),
                 std::span<uint8_t, user_size>(got.data(), user_size));
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], want[i]) << "offset " << i;

    USER u;
    user_decode(std::span<const uint8_t, user_size>(got.data(), user_size), u);
    EXPECT_EQ(int{u.serial}, 42);
    EXPECT_STREQ(u.id, "taro");
    EXPECT_STREQ(u.password, "pass1"); // sealed by the host when it loads the file
    EXPECT_EQ(int{u.version}, user_version);
    EXPECT_EQ(int{u.sequencers[30]}, 0);
}

} // namespace
} // namespace kavo
