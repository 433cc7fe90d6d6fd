// The 48-byte access-log record that every session leaves, byte for byte as
// stored in the journal's log files. The live record of a session is kept in
// its line record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavo {

#pragma pack(push, 1)
struct LOG {
    uint32_t log_no;
    uint32_t login_time;
    uint32_t logout_time;
    int8_t speed_code;
    int8_t line_kind;
    uint8_t logout_reason;
    uint8_t pwfail_count;
    int8_t hidden;
    int8_t channel;
    int16_t user_serial;
    char id[10];
    char handle[18];
};
#pragma pack(pop)

static_assert(sizeof(LOG) == 48);
static_assert(offsetof(LOG, logout_time) == 8);
static_assert(offsetof(LOG, speed_code) == 12);
static_assert(offsetof(LOG, channel) == 17);
static_assert(offsetof(LOG, user_serial) == 18);
static_assert(offsetof(LOG, id) == 20);
static_assert(offsetof(LOG, handle) == 30);

} // namespace kavo
