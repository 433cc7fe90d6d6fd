// The 5120-byte neighbour record of host.dat, byte for byte as stored, and
// its codec. The network code reads and writes these records; the data
// converter writes them when it brings an older host list up to this format.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace kavo {

static_assert(std::endian::native == std::endian::little, "records are stored little-endian");

constexpr std::size_t host_size = 5120;
constexpr uint16_t host_version = 0x200;
constexpr int host_boards = 100; // per local board: fetch mark and remote board
constexpr int host_pools = 50;   // pool marks, kept for older data only
constexpr std::size_t host_remote_size = 22;

#pragma pack(push, 1)
struct HOST {
    int16_t serial;
    char command[128];
    uint8_t sleep;
    uint8_t upload_protocol;
    uint8_t global_off;
    uint8_t level;
    int16_t vlink_index;
    int16_t retry_interval;
    int16_t access_interval;
    uint8_t connect_hours[24];
    uint8_t connect_days[8];
    uint32_t last_access;
    uint32_t last_try;
    uint8_t download_level;
    uint8_t busy;
    uint8_t board_transport;
    uint8_t board_call;
    uint8_t pool_transport;
    uint8_t pool_call;
    uint32_t vlink_seq;
    char password[10];
    uint8_t peer_level;
    uint8_t deleted;
    uint8_t call_request;
    uint8_t protocol;
    uint16_t version;
    int32_t board_seq[host_boards];
    char board_remote[host_boards][host_remote_size];
    int32_t pool_seq[host_pools];
    char pool_remote[host_pools][host_remote_size];
    uint8_t reserved[1014];
};
#pragma pack(pop)

static_assert(sizeof(HOST) == host_size);
static_assert(offsetof(HOST, command) == 2);
static_assert(offsetof(HOST, sleep) == 130);
static_assert(offsetof(HOST, upload_protocol) == 131);
static_assert(offsetof(HOST, global_off) == 132);
static_assert(offsetof(HOST, level) == 133);
static_assert(offsetof(HOST, vlink_index) == 134);
static_assert(offsetof(HOST, retry_interval) == 136);
static_assert(offsetof(HOST, access_interval) == 138);
static_assert(offsetof(HOST, connect_hours) == 140);
static_assert(offsetof(HOST, connect_days) == 164);
static_assert(offsetof(HOST, last_access) == 172);
static_assert(offsetof(HOST, last_try) == 176);
static_assert(offsetof(HOST, download_level) == 180);
static_assert(offsetof(HOST, busy) == 181);
static_assert(offsetof(HOST, board_transport) == 182);
static_assert(offsetof(HOST, board_call) == 183);
static_assert(offsetof(HOST, pool_transport) == 184);
static_assert(offsetof(HOST, pool_call) == 185);
static_assert(offsetof(HOST, vlink_seq) == 186);
static_assert(offsetof(HOST, password) == 190);
static_assert(offsetof(HOST, peer_level) == 200);
static_assert(offsetof(HOST, deleted) == 201);
static_assert(offsetof(HOST, call_request) == 202);
static_assert(offsetof(HOST, protocol) == 203);
static_assert(offsetof(HOST, version) == 204);
static_assert(offsetof(HOST, board_seq) == 206);
static_assert(offsetof(HOST, board_remote) == 606);
static_assert(offsetof(HOST, pool_seq) == 2806);
static_assert(offsetof(HOST, pool_remote) == 3006);
static_assert(offsetof(HOST, reserved) == 4106);

// The stored form (packed little-endian; the record type mirrors it).
inline void host_encode(const HOST& h, std::span<uint8_t, host_size> out)
{
    std::memcpy(out.data(), &h, host_size);
}

inline void host_decode(std::span<const uint8_t, host_size> in, HOST& h)
{
    std::memcpy(&h, in.data(), host_size);
}

// The fetch mark of local board b (0-99). The packed array is never reached
// through a pointer or reference (its entries are not aligned).
inline int32_t host_board_seq(const HOST& h, int b)
{
    int32_t v = 0;
    std::memcpy(&v, reinterpret_cast<const char*>(&h) + offsetof(HOST, board_seq) + sizeof v * static_cast<std::size_t>(b),
                sizeof v);
    return v;
}
inline void host_set_board_seq(HOST& h, int b, int32_t v)
{
    std::memcpy(reinterpret_cast<char*>(&h) + offsetof(HOST, board_seq) + sizeof v * static_cast<std::size_t>(b), &v,
                sizeof v);
}

} // namespace kavo
