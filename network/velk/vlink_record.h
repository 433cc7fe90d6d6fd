// The 256-byte record of velklink.dat, byte for byte as stored: one host
// known anywhere in the network with the IDs of its direct neighbours.
// Record 0 describes this host; the others arrive from neighbours.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace kavo {

static_assert(std::endian::native == std::endian::little, "records are stored little-endian");

constexpr std::size_t vlink_size = 256;
constexpr int vlink_max_links = 30;
constexpr std::size_t vlink_name_size = 18;    // up to 17 characters
constexpr std::size_t vlink_comment_size = 42; // up to 41 characters
constexpr std::size_t vlink_version_size = 62;
constexpr uint16_t vlink_index_sent = 0xFFFF; // index field of transferred copies

#pragma pack(push, 1)
struct VLINK {
    int16_t index;    // own record index, set from the position on every read
    int32_t host_id;  // 0: free slot
    uint32_t updated; // when the described host last built the record
    uint32_t changed; // when this host last stored it
    char name[vlink_name_size];
    char comment[vlink_comment_size];
    int32_t links[vlink_max_links]; // neighbour host IDs, a 0 ends the list
    char program_version[vlink_version_size];
};
#pragma pack(pop)

static_assert(sizeof(VLINK) == vlink_size);
static_assert(offsetof(VLINK, host_id) == 2);
static_assert(offsetof(VLINK, updated) == 6);
static_assert(offsetof(VLINK, changed) == 10);
static_assert(offsetof(VLINK, name) == 14);
static_assert(offsetof(VLINK, comment) == 32);
static_assert(offsetof(VLINK, links) == 74);
static_assert(offsetof(VLINK, program_version) == 194);

// Entry i (0-29) of VLINK.links. The packed array is never reached through
// a pointer or reference (its entries are not aligned).
inline int32_t vlink_link(const VLINK& v, int i)
{
    int32_t id = 0;
    std::memcpy(&id, reinterpret_cast<const char*>(&v) + offsetof(VLINK, links) + sizeof id * static_cast<std::size_t>(i),
                sizeof id);
    return id;
}
inline void vlink_set_link(VLINK& v, int i, int32_t id)
{
    std::memcpy(reinterpret_cast<char*>(&v) + offsetof(VLINK, links) + sizeof id * static_cast<std::size_t>(i), &id,
                sizeof id);
}

// The stored form (packed little-endian; the record type mirrors it).
inline void vlink_encode(const VLINK& v, std::span<uint8_t, vlink_size> out)
{
    std::memcpy(out.data(), &v, vlink_size);
}

// Reads the stored form and terminates its texts inside their fields, so a
// damaged or foreign record never yields an unterminated name.
inline void vlink_decode(std::span<const uint8_t, vlink_size> in, VLINK& v)
{
    std::memcpy(&v, in.data(), vlink_size);
    v.name[vlink_name_size - 1] = 0;
    v.comment[vlink_comment_size - 1] = 0;
    v.program_version[vlink_version_size - 1] = 0;
}

} // namespace kavo
