// Conversion of 1.3x neighbour and user records to the current formats.
#include "tools/dmig/record_convert.h"

#include <algorithm>
#include <cstring>

namespace kavo {
namespace {

// Copies a NUL-terminated text up to its NUL, at most to[] size - 1 bytes;
// the rest of to stays zero.
template <std::size_t N, std::size_t M>
void copy_text(char (&to)[N], const char (&from)[M])
{
    // The M bound ends the search inside an old field that is filled to its last byte without a
    // NUL. The N - 1 bound leaves the last byte of to untouched, so the result is terminated only
    // if the caller zeroed to beforehand.
    const std::size_t limit = std::min(N - 1, M);
    const auto* end = std::find(from, from + limit, '\0');
    std::copy(from, end, to);
}

// Copies n bytes of an old record at from_at into a new one at to_at. The
// arrays of numbers go this way: the packed records leave them unaligned.
void copy_run(std::span<uint8_t> to, std::size_t to_at, std::span<const uint8_t> from, std::size_t from_at,
              std::size_t n)
{
    // subspan does not check its range here, so callers must pass offsets and lengths that fit
    // both records.
    std::memcpy(to.subspan(to_at, n).data(), from.subspan(from_at, n).data(), n);
}

} // namespace

void host_convert(std::span<const uint8_t, oldhost_size> old_rec, std::span<uint8_t, host_size> out)
{
    OLDHOST o;
    std::memcpy(&o, old_rec.data(), oldhost_size);
    // Zeroing the whole record gives copy_text its terminators and leaves fields not set below at
    // zero.
    HOST h{};
    h.serial = o.serial;
    copy_text(h.command, o.command);
    h.sleep = o.sleep;
    h.upload_protocol = o.upload_protocol;
    h.global_off = o.global_off;
    h.level = o.level;
    h.vlink_index = o.vlink_index;
    h.retry_interval = o.retry_interval;
    h.access_interval = o.access_interval;
    std::memcpy(h.connect_hours, o.connect_hours, sizeof h.connect_hours);
    std::memcpy(h.connect_days, o.connect_days, sizeof h.connect_days);
    h.last_access = o.last_access;
    h.last_try = o.last_try;
    h.download_level = o.download_level;
    h.busy = o.busy;
    h.board_transport = o.board_transport;
    h.board_call = o.board_call;
    h.pool_transport = o.pool_transport;
    h.pool_call = o.pool_call;
    h.vlink_seq = o.vlink_seq;
    copy_text(h.password, o.password);
    h.peer_level = o.peer_level;
    h.deleted = o.deleted;
    h.call_request = o.call_request;
    h.protocol = o.protocol;
    h.version = host_version;
    // The loop counts are those of the old format; entries past them keep the zeros of h.
    for (int i = 0; i < oldhost_boards; ++i)
        copy_text(h.board_remote[i], o.board_remote[i]);
    for (int i = 0; i < oldhost_pools; ++i)
        copy_text(h.pool_remote[i], o.pool_remote[i]);
    // Encoding comes before the copy_run calls: board_seq and pool_seq are still zero in h, and
    // encoding later could write those zeros over the copied numbers.
    host_encode(h, out);
    static_assert(sizeof(HOST::board_seq) >= sizeof(OLDHOST::board_seq));
    static_assert(sizeof(HOST::pool_seq) >= sizeof(OLDHOST::pool_seq));
    copy_run(out, offsetof(HOST, board_seq), old_rec, offsetof(OLDHOST, board_seq), sizeof(OLDHOST::board_seq));
    copy_run(out, offsetof(HOST, pool_seq), old_rec, offsetof(OLDHOST, pool_seq), sizeof(OLDHOST::pool_seq));
}

void user_convert(std::span<const uint8_t, olduser_size> old_rec, std::span<uint8_t, user_size> out)
{
    OLDUSER o;
    std::memcpy(&o, old_rec.data(), olduser_size);
    USER u{};
    // Both block copies rely on old and new layouts agreeing. The asserts catch a change of
    // length, but not fields of equal size that swap places.
    static_assert(offsetof(USER, sys_marks) == sizeof o.head);
    auto* bytes = reinterpret_cast<uint8_t*>(&u);
    std::memcpy(bytes, o.head, sizeof o.head);
    static_assert(offsetof(USER, version) - offsetof(USER, lines) == sizeof o.settings);
    std::memcpy(bytes + offsetof(USER, lines), o.settings, sizeof o.settings);
    u.version = user_version;
    user_encode(u, out);
    static_assert(sizeof(USER::pool_marks) >= sizeof(OLDUSER::pool_marks));
    static_assert(sizeof(USER::sequencers) >= sizeof(OLDUSER::sequencers));
    copy_run(out, offsetof(USER, pool_marks), old_rec, offsetof(OLDUSER, pool_marks), sizeof(OLDUSER::pool_marks));
    copy_run(out, offsetof(USER, sequencers), old_rec, offsetof(OLDUSER, sequencers), sizeof(OLDUSER::sequencers));
}

uint16_t record_u16_at(std::span<const uint8_t> rec, std::size_t offset)
{
    // Both bytes must lie inside the record: with 10 bytes, offset 8 is the last one read and 9
    // gives 0. The caller can't tell that 0 from a stored one.
    if (offset + 2 > rec.size())
        return 0;
    // Low byte first: 0x34 followed by 0x12 gives 0x1234.
    return static_cast<uint16_t>(rec[offset] | (rec[offset + 1] << 8));
}

} // namespace kavo
