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
    int waiting = 0;               // guesses arrived and not yet answered
    uint32_t refused_until = 0;
    uint32_t touched = 0;
};

struct IdState {
    int failures = 0;
    uint32_t last = 0;     // the last failure
    bool checking = false; // a guess at the ID waits for its check
    uint32_t touched = 0;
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
        auto stalest = std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
            return a.second.touched < b.second.touched;
        });
        table.erase(stalest);
    }
}

void drop_old(AddressState& a, uint32_t when)
{
    while (!a.failures.empty() && when - a.failures.front() >= guard_window)
        a.failures.pop_front();
}

// The refusal of an address begins: true (to be logged).
bool refuse(AddressState& a, uint32_t when)
{
    a.refused_until = when + guard_refusal;
    a.failures.clear();
    return true;
}

// A failure of an address; true when it made the address refused.
bool address_failed(AddressState& a, uint32_t when)
{
    drop_old(a, when);
    a.failures.push_back(when);
    a.touched = when;
    if (static_cast<int>(a.failures.size()) >= guard_address_failures && when >= a.refused_until)
        return refuse(a, when);
    return false;
}

void id_failed(IdState& i, uint32_t when)
{
    if (when - i.last >= guard_window)
        i.failures = 0;
    ++i.failures;
    i.last = when;
    i.touched = when;
}

int id_delay_ms(const IdState& i, uint32_t when)
{
    if (when - i.last >= guard_window || i.failures < 1)
        return 0;
    // 0.5 s after the first failure, doubling up to the cap.
    const int shift = std::min(i.failures - 1, 8);
    return std::min(guard_first_delay_ms << shift, guard_delay_cap_ms);
}

void log_refusal(std::string_view address)
{
    error_notice(ERR_NOTICE, str_format("Logins from %s refused for %d minutes after %d failures", address,
                                        static_cast<int>(guard_refusal / 60), guard_address_failures));
}

// The end of a guess that held its ID and waited for its address.
// checked: its password was checked (passed tells the outcome); else it
// was let go unchecked. True when the address became refused.
bool guess_done(std::string_view address, std::string_view key, bool checked, bool passed, uint32_t when)
{
    Guard& g = guard();
    std::lock_guard hold(g.lock);
    if (auto it = g.ids.find(key); it != g.ids.end()) {
        it->second.checking = false;
        if (checked && passed)
            g.ids.erase(it);
        else if (checked)
            id_failed(it->second, when);
    }
    if (address.empty())
        return false;
    AddressState& a = g.addresses[std::string(address)];
    if (a.waiting > 0)
        --a.waiting;
    const bool refused = !passed && address_failed(a, when);
    keep_bounded(g.addresses);
    return refused;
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
    bool now_refused = false;
    {
        Guard& g = guard();
        std::lock_guard hold(g.lock);
        id_failed(g.ids[id_key(id)], when);
        keep_bounded(g.ids);
        if (address.empty())
            return false;
        now_refused = address_failed(g.addresses[std::string(address)], when);
        keep_bounded(g.addresses);
    }
    if (now_refused)
        log_refusal(address);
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
    return it == g.ids.end() ? 0 : id_delay_ms(it->second, when);
}

void login_guard_reset()
{
    Guard& g = guard();
    std::lock_guard hold(g.lock);
    g.addresses.clear();
    g.ids.clear();
}

LoginAttempt::LoginAttempt(std::string_view address, std::string_view id, uint32_t when)
    : address_(address), id_(id_key(id))
{
    bool now_refused = false;
    {
        Guard& g = guard();
        std::lock_guard hold(g.lock);
        AddressState* a = nullptr;
        if (!address_.empty()) {
            a = &g.addresses[address_];
            drop_old(*a, when);
            a->touched = when;
            if (when >= a->refused_until &&
                static_cast<int>(a->failures.size()) + a->waiting >= guard_address_failures)
                now_refused = refuse(*a, when); // this guess would go past the limit
            refused_until_ = when < a->refused_until ? a->refused_until : 0;
        }
        if (refused_until_ == 0) {
            IdState& i = g.ids[id_];
            i.touched = when;
            if (i.checking) {
                verdict_ = Verdict::busy;
                if (a != nullptr)
                    now_refused = address_failed(*a, when);
            } else {
                verdict_ = Verdict::check;
                i.checking = true;
                if (a != nullptr)
                    ++a->waiting;
                delay_ms_ = id_delay_ms(i, when);
                open_ = true;
            }
        }
        keep_bounded(g.ids);
        keep_bounded(g.addresses);
    }
    if (now_refused)
        log_refusal(address_);
}

LoginAttempt::~LoginAttempt()
{
    if (!open_)
        return;
    try {
        if (guess_done(address_, id_, false, false, now()))
            log_refusal(address_);
    } catch (...) {
    }
}

int LoginAttempt::verify(int serial, const USER* u, std::string_view typed)
{
    if (!open_)
        return 0;
    const int accepted = u != nullptr ? password_check(*u, typed) : password_check_unknown(typed);
    if (accepted != 1 && u != nullptr)
        user_update(serial, [](USER& r) {
            if (r.pwfail_count < 255)
                ++r.pwfail_count;
        });
    open_ = false;
    if (guess_done(address_, id_, true, accepted == 1, now()))
        log_refusal(address_);
    return accepted == 1 ? 1 : 0;
}

int login_check(std::string_view address, std::string_view id, int serial, const USER* u, std::string_view typed)
{
    LoginAttempt attempt(address, id, now());
    if (attempt.verdict() != LoginAttempt::Verdict::check)
        return 0;
    if (attempt.delay_ms() > 0)
        sleep_ms(attempt.delay_ms());
    return attempt.verify(serial, u, typed);
}

} // namespace kavo
