// Fault points: the unit tests' hook and, in the test build, the kill that
// KAVOBBS_FAULT asks for.
#include "core/base/fault_points.h"

#ifdef KAVO_FAULT_POINTS
#include "platform/signals.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#endif

namespace kavo {

void (*fault_hook)(std::string_view point) = nullptr;

#ifdef KAVO_FAULT_POINTS
namespace {

// The point KAVOBBS_FAULT names and the pass at which it kills; an empty
// name when the variable is not set.
struct AskedFault {
    std::string name;
    long pass = 1;
};

AskedFault asked_fault()
{
    AskedFault f;
    const char* env = std::getenv("KAVOBBS_FAULT");
    if (env == nullptr)
        return f;
    const std::string_view v(env);
    const std::size_t colon = v.find(':');
    f.name = std::string(v.substr(0, colon));
    if (colon != std::string_view::npos)
        f.pass = std::max(1L, std::strtol(env + colon + 1, nullptr, 10));
    return f;
}

} // namespace
#endif

void fault_point(std::string_view point)
{
    if (fault_hook != nullptr)
        fault_hook(point);
#ifdef KAVO_FAULT_POINTS
    static const AskedFault asked = asked_fault();
    static std::atomic<long> passes{0};
    if (!asked.name.empty() && point == asked.name && ++passes == asked.pass)
        kill_self();
#endif
}

} // namespace kavo
