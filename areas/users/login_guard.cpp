// The guard against password guessing: failures per address and per ID,
// the refusal of an address and the delay of an ID.
#include "areas/users/login_guard.h"

#include "areas/users/password.h"
#include "areas/users/user_file.h"
#include "core/base/config.h"
#include "core/base/time_format.h"
#include "core/files/error.h"
#include "core/text/formatter.h"
#include "platform/thread.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace kavo {

namespace {

// Entries kept at most per table; the stalest go first beyond it, so a
// flood of addresses or IDs costs bounded memory.
constexpr std::size_t guard_entries_max = 4096;
constexpr int guard_first_delay_ms = 500;

struct AddressState {
    std::deque<uint32_t> failures; // times within the window
    uint32_t refused_until = 0;
    uint32_t last = 0;
};

struct IdState {
    int failures = 0;
    uint32_t last = 0;
};

struct Guard {
    std::mutex lock;
    std::map<std::string, AddressState, std::less<>> addresses;
    std::map<std::string, IdState, std::less<>> ids;
};

Guard& guard()
{
    static Guard g;
    return g;
}

std::string id_key(std::string_view id)
{
    std::string k(id);
    for (char& c : k)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return k;
}

template <typename State>
void keep_bounded(std::map<std::string, State, std::less<>>& table)
{
    while (table.size() > guard_entries_max) {
        auto stalest = std::min_element(table.begin(), table.end(),
                                        [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
        table.erase(stalest);
    }
}

void drop_old(AddressState& a, uint32_t when)
{
    while (!a.failures.empty() && when - a.failures.front() >= guard_window)
        a.failures.pop_front();
}

} // namespace

uint32_t login_guard_refused_until(std::string_view address, uint32_t when)
{
    if (address.empty())
        return 0;
    Guard& g = guard();
    std::lock_guard hold(g.lock);
    auto it = g.addresses.find(address);
    return it != g.addresses.end() && when < it->second.refused_until ? it->second.refused_until : 0;
}

bool login_guard_failed(std::string_view address, std::string_view id, uint32_t when)
{
    Guard& g = guard();
    std::lock_guard hold(g.lock);
    IdState& i = g.ids[id_key(id)];
    if (when - i.last >= guard_window)
        i.failures = 0;
    ++i.failures;
    i.last = when;
    keep_bounded(g.ids);
    if (address.empty())
        return false;
    AddressState& a = g.addresses[std::string(address)];
    drop_old(a, when);
    a.failures.push_back(when);
    a.last = when;
    bool now_refused = false;
    if (static_cast<int>(a.failures.size()) >= guard_address_failures && when >= a.refused_until) {
        a.refused_until = when + guard_refusal;
        a.failures.clear();
        now_refused = true;
    }
    keep_bounded(g.addresses);
    if (now_refused)
        error_notice(ERR_NOTICE, str_format("Logins from %s refused for %d minutes after %d failures", address,
                                            static_cast<int>(guard_refusal / 60), guard_address_failures));
    return now_refused;
}

void login_guard_passed(std::string_view id)
{
    Guard& g = guard();
    std::lock_guard hold(g.lock);
    g.ids.erase(id_key(id));
}

int login_guard_delay_ms(std::string_view id, uint32_t when)
{
    Guard& g = guard();
    std::lock_guard hold(g.lock);
    auto it = g.ids.find(id_key(id));
    if (it == g.ids.end() || when - it->second.last >= guard_window || it->second.failures < 1)
        return 0;
    // 0.5 s after the first failure, doubling up to the cap.
    const int shift = std::min(it->second.failures - 1, 8);
    return std::min(guard_first_delay_ms << shift, guard_delay_cap_ms);
}

void login_guard_reset()
{
    Guard& g = guard();
    std::lock_guard hold(g.lock);
    g.addresses.clear();
    g.ids.clear();
}

int login_check(std::string_view address, std::string_view id, int serial, const USER* u, std::string_view typed)
{
    const int wait = login_guard_delay_ms(id, now());
    if (wait > 0)
        sleep_ms(wait);
    return login_verify(address, id, serial, u, typed);
}

int login_verify(std::string_view address, std::string_view id, int serial, const USER* u, std::string_view typed)
{
    const int accepted = u != nullptr ? password_check(*u, typed) : password_check_unknown(typed);
    if (accepted == 1) {
        login_guard_passed(id);
        return 1;
    }
    if (u != nullptr)
        user_update(serial, [](USER& r) {
            if (r.pwfail_count < 255)
                ++r.pwfail_count;
        });
    login_guard_failed(address, id, now());
    return 0;
}

} // namespace kavo
