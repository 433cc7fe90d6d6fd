// Fault points: named places between the steps of a write that spans
// files, where a test stops the host as a kill would, to show that the
// start or the next use finishes or undoes what the steps left. A unit
// test sets fault_hook (which throws, so the steps stop there, or holds
// the thread there to reach what happens meanwhile). A build
// with fault points (KAVO_FAULT_POINTS, the test build) also reads the
// environment variable KAVOBBS_FAULT: "name" kills the host at the first
// pass of that point, "name:n" at the nth.
#pragma once

#include <string_view>

namespace kavo {

// Called at every fault point with its name; nullptr: none.
extern void (*fault_hook)(std::string_view point);

// A fault point: returns unless a test stops the host here.
void fault_point(std::string_view point);

} // namespace kavo
