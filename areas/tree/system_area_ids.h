// The numbers of the system areas: their records in system.dat and their
// places in the system area table.
#pragma once

namespace kavo {

enum SystemArea : int {
    SYS_USER = 0,
    SYS_PROFILE = 1,
    SYS_MBOX = 2,
    SYS_JOURNAL = 3,
    SYS_INFO = 4,
    SYS_TOPIC = 5,
    SYS_GROUP = 6,
    SYS_ERRORS = 7,
    SYS_SIGNUP = 8,
    SYS_VELK = 9,
    SYS_UUCP = 10,
    SYS_VOICE = 11,
    SYS_POP = 12,
};
constexpr int named_sysareas = 13;

} // namespace kavo
