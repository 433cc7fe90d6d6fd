// The box locks: one of a fixed set of mutexes per mailbox (picked by user
// serial), held while a text goes onto the end of a box file or is cut off
// it again, so that deliveries into different boxes neither wait for each
// other nor for the data lock while they place their texts.
//
// Rule: every write that moves the end of a box file (a delivery's text, a
// withdrawn text cut off, the spool flushed into the box) holds the box's
// lock; records, counters, compaction and removal stay under the data lock,
// and a delivery checks under the data lock that its text went into the box
// file still in place. A box lock is taken last: after lock_mem when both
// are held, and nothing else is waited for while one is held.
#pragma once

#include "core/files/locks.h"

namespace kavo {

class BoxLock : public TimedLock {
public:
    BoxLock() = default;
    explicit BoxLock(TimedLock&& l) : TimedLock(std::move(l)) {}
};

// The lock of the box of user `serial`. Time-out: error 29 "lock_box".
[[nodiscard]] BoxLock lock_box(int serial);

} // namespace kavo
