// The 1.3x records that the data converters read: the 2048-byte neighbour
// record of the old host.dat and the 1024-byte user record of the old
// user.dat, byte for byte as stored (little-endian, packed).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavo {

constexpr std::size_t oldhost_size = 2048;
constexpr std::size_t olduser_size = 1024;
constexpr int oldhost_boards = 30;
constexpr int oldhost_pools = 20;

#pragma pack(push, 1)
struct OLDHOST {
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
    int32_t board_seq[oldhost_boards];
    char board_remote[oldhost_boards][22];
    int32_t pool_seq[oldhost_pools];
    char pool_remote[oldhost_pools][22];
    uint8_t call_request;
    uint8_t protocol;
    uint8_t unused[544];
};

// Only the parts that carry over are named; the old layout keeps the first
// 102 bytes and the settings from the screen lines to the auto-signature
// flag at the offsets the current record has.
struct OLDUSER {
    uint8_t head[102]; // serial .. mail counters
    int32_t pool_marks[oldhost_pools];
    uint8_t unused_182[120];
    int32_t sequencers[oldhost_boards];
    uint8_t unused_422[130];
    uint8_t settings[328]; // screen lines .. auto-signature flag
    // Not carried over, its last 22 bytes included: in the current record
    // they are board marks 31-36, which start at zero.
    uint8_t unused_880[144];
};
#pragma pack(pop)

static_assert(sizeof(OLDHOST) == oldhost_size);
static_assert(offsetof(OLDHOST, command) == 2);
static_assert(offsetof(OLDHOST, sleep) == 130);
static_assert(offsetof(OLDHOST, vlink_index) == 134);
static_assert(offsetof(OLDHOST, retry_interval) == 136);
static_assert(offsetof(OLDHOST, access_interval) == 138);
static_assert(offsetof(OLDHOST, connect_hours) == 140);
static_assert(offsetof(OLDHOST, connect_days) == 164);
static_assert(offsetof(OLDHOST, last_access) == 172);
static_assert(offsetof(OLDHOST, last_try) == 176);
static_assert(offsetof(OLDHOST, download_level) == 180);
static_assert(offsetof(OLDHOST, pool_call) == 185);
static_assert(offsetof(OLDHOST, vlink_seq) == 186);
static_assert(offsetof(OLDHOST, password) == 190);
static_assert(offsetof(OLDHOST, peer_level) == 200);
static_assert(offsetof(OLDHOST, deleted) == 201);
static_assert(offsetof(OLDHOST, board_seq) == 202);
static_assert(offsetof(OLDHOST, board_remote) == 322);
static_assert(offsetof(OLDHOST, pool_seq) == 982);
static_assert(offsetof(OLDHOST, pool_remote) == 1062);
static_assert(offsetof(OLDHOST, call_request) == 1502);
static_assert(offsetof(OLDHOST, protocol) == 1503);
static_assert(offsetof(OLDHOST, unused) == 1504);

static_assert(sizeof(OLDUSER) == olduser_size);
static_assert(offsetof(OLDUSER, pool_marks) == 102);
static_assert(offsetof(OLDUSER, unused_182) == 182);
static_assert(offsetof(OLDUSER, sequencers) == 302);
static_assert(offsetof(OLDUSER, unused_422) == 422);
static_assert(offsetof(OLDUSER, settings) == 552);
static_assert(offsetof(OLDUSER, unused_880) == 880);

// Where a record of the current format keeps its version mark (a record
// read as an old one that holds the current version there is probably new).
constexpr std::size_t host_version_offset = 204;
constexpr std::size_t user_version_offset = 880;

} // namespace kavo
