// The guard against password guessing: an address refused for a while after
// many failures across IDs within the window, a growing delay per ID that never
// becomes a lock, one check per ID at a time, guesses counted when they
// arrive, and the one check both login paths use.
#include "areas/users/login_guard.h"

#include "areas/users/password.h"
#include "core/base/config.h"
#include "core/base/time_format.h"
#include "tests/areas/area_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kavo::test {
namespace {

class LoginGuard : public AreaTest {
protected:
    void SetUp() override
    {
        AreaTest::SetUp();
        saved_retry_ = sys_def.login_retry;
        sys_def.login_retry = 3;
        login_guard_reset();
    }
    void TearDown() override
    {
        login_guard_reset();
        sys_def.login_retry = saved_retry_;
        AreaTest::TearDown();
    }
    int saved_retry_ = 0;
};

constexpr uint32_t t0 = 1'000'000;

TEST_F(LoginGuard, AnAddressIsRefusedForAWhileOnlyAfterManyFailuresAcrossIds)
{
    // login_retry (3) failures are a caller's slips: the address goes on.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(login_guard_failed("10.0.0.1", "a", t0 + static_cast<uint32_t>(i)));
    EXPECT_EQ(login_guard_refused_until("10.0.0.1", t0 + 3), 0u);
    for (int i = 3; i < guard_address_failures - 1; ++i)
        EXPECT_FALSE(login_guard_failed("10.0.0.1", "id" + std::to_string(i), t0 + static_cast<uint32_t>(i)));
    const uint32_t last = t0 + static_cast<uint32_t>(guard_address_failures);
    EXPECT_TRUE(login_guard_failed("10.0.0.1", "z", last));
    EXPECT_EQ(login_guard_refused_until("10.0.0.1", last + 1), last + guard_refusal);
    EXPECT_FALSE(login_guard_refused("10.0.0.2", last + 1)); // another address goes on
    EXPECT_TRUE(login_guard_refused("10.0.0.1", last + guard_refusal - 1));
    EXPECT_FALSE(login_guard_refused("10.0.0.1", last + guard_refusal));
    EXPECT_NE(slurp("errors/errors.txt").find("Logins from 10.0.0.1 refused for 10 minutes after 20 failures"),
              std::string::npos);
}

TEST_F(LoginGuard, FailuresOutsideTheWindowDoNotCountAndNoAddressIsNeverRefused)
{
    for (int i = 0; i < guard_address_failures - 1; ++i)
        login_guard_failed("10.0.0.1", "a", t0 + static_cast<uint32_t>(i));
    EXPECT_FALSE(login_guard_failed("10.0.0.1", "a", t0 + guard_window));
    EXPECT_FALSE(login_guard_refused("10.0.0.1", t0 + guard_window));
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(login_guard_failed("", "root", t0 + i));
    EXPECT_FALSE(login_guard_refused("", t0 + 10));
}

TEST_F(LoginGuard, AnIdIsDelayedMoreWithEachFailureButNeverLocked)
{
    EXPECT_EQ(login_guard_delay_ms("root", t0), 0);
    const int want[] = {500, 1000, 2000, 4000, 8000, 8000};
    for (std::size_t i = 0; i < std::size(want); ++i) {
        // From ever new addresses: the delay follows the ID.
        login_guard_failed("10.0.1." + std::to_string(i), "root", t0 + static_cast<uint32_t>(i));
        EXPECT_EQ(login_guard_delay_ms("ROOT", t0 + static_cast<uint32_t>(i)), want[i]) << i;
    }
    EXPECT_EQ(login_guard_delay_ms("taro", t0), 0);
    // Quiet for the window: the count starts again.
    EXPECT_EQ(login_guard_delay_ms("root", t0 + 5 + guard_window), 0);
    login_guard_failed("", "root", t0);
    login_guard_passed("Root");
    EXPECT_EQ(login_guard_delay_ms("root", t0), 0);
}

TEST_F(LoginGuard, TheCheckCountsUnknownIdsAndWrongPasswordsAlike)
{
    USER u{};
    u.serial = 0; // not in a user file: only the guard counts
    u.level = 2;
    ASSERT_EQ(password_set(u, "right"), 0);
    EXPECT_EQ(login_check("10.0.0.9", "nobody", 0, nullptr, "guess"), 0);
    EXPECT_EQ(login_guard_delay_ms("nobody", now()), 500);
    EXPECT_EQ(login_check("10.0.0.9", "taro", 0, &u, "right"), 1);
    EXPECT_FALSE(login_guard_refused("10.0.0.9", now()));
    EXPECT_EQ(password_check_unknown("guess"), 0);
    EXPECT_EQ(password_check_unknown(""), 0);
}

using Verdict = LoginAttempt::Verdict;

// The checks end at the clock's time: these tests run on it.
TEST_F(LoginGuard, AnIdIsCheckedForOneGuessAtATime)
{
    const uint32_t t = now();
    {
        LoginAttempt first("10.0.2.1", "root", t);
        ASSERT_EQ(first.verdict(), Verdict::check);
        // From anywhere, in any case: the ID is taken until the first ends.
        LoginAttempt second("10.0.2.2", "ROOT", t);
        EXPECT_EQ(second.verdict(), Verdict::busy);
        EXPECT_EQ(second.verify(0, nullptr, "guess"), 0); // never checked
        EXPECT_EQ(LoginAttempt("10.0.2.3", "taro", t).verdict(), Verdict::check); // another ID goes on
        EXPECT_EQ(first.verify(0, nullptr, "guess"), 0);
        EXPECT_EQ(first.verify(0, nullptr, "guess"), 0); // checked once only
        // Answered: the ID is free, and its next guess waits its delay.
        LoginAttempt third("10.0.2.2", "root", now());
        EXPECT_EQ(third.verdict(), Verdict::check);
        EXPECT_EQ(third.delay_ms(), 500);
    }
    // A guess let go unchecked (its caller gone) frees the ID too, and
    // adds nothing to its delay.
    EXPECT_EQ(LoginAttempt("10.0.2.4", "root", now()).verdict(), Verdict::check);
    EXPECT_EQ(login_guard_delay_ms("root", now()), 500);
}

TEST_F(LoginGuard, GuessesCountForTheirAddressWhenTheyArrive)
{
    const uint32_t t = now();
    const std::string addr = "10.0.3.1";
    constexpr int before = 15;
    for (int i = 0; i < before; ++i)
        login_guard_failed(addr, "old" + std::to_string(i), t);
    // A burst of guesses at different IDs, all still waiting: only as many
    // as the limit leaves are checked, the next makes the address refused.
    std::vector<std::unique_ptr<LoginAttempt>> burst;
    for (int i = 0; i < 14; ++i)
        burst.push_back(std::make_unique<LoginAttempt>(addr, "id" + std::to_string(i), t + 1));
    int checked = 0;
    for (const auto& a : burst)
        checked += a->verdict() == Verdict::check ? 1 : 0;
    EXPECT_EQ(checked, guard_address_failures - before);
    EXPECT_EQ(burst.back()->verdict(), Verdict::refused);
    EXPECT_EQ(burst.back()->refused_until(), t + 1 + guard_refusal);
    EXPECT_TRUE(login_guard_refused(addr, t + 1));
    EXPECT_NE(slurp("errors/errors.txt").find("Logins from 10.0.3.1 refused"), std::string::npos);
    // Busy guesses count too: 19 of them and one more failure refuse.
    const std::string other = "10.0.3.2";
    LoginAttempt holder("10.0.3.9", "held", t);
    for (int i = 0; i < guard_address_failures - 1; ++i)
        EXPECT_EQ(LoginAttempt(other, "held", t).verdict(), Verdict::busy);
    EXPECT_FALSE(login_guard_refused(other, t));
    EXPECT_TRUE(login_guard_failed(other, "x", t));
}

TEST_F(LoginGuard, APassedGuessIsNoFailureAndAnAbandonedOneIs)
{
    const uint32_t t = now();
    USER u{};
    u.level = 2;
    ASSERT_EQ(password_set(u, "right"), 0);
    const std::string addr = "10.0.4.1";
    for (int i = 0; i < guard_address_failures - 2; ++i)
        login_guard_failed(addr, "x" + std::to_string(i), t);
    {
        LoginAttempt ok(addr, "taro", t);
        ASSERT_EQ(ok.verdict(), Verdict::check);
        EXPECT_EQ(ok.verify(0, &u, "right"), 1);
    }
    EXPECT_FALSE(login_guard_refused(addr, t));
    {
        LoginAttempt gone(addr, "taro", t); // the caller went before the check
        ASSERT_EQ(gone.verdict(), Verdict::check);
    }
    EXPECT_FALSE(login_guard_refused(addr, t));
    LoginAttempt last(addr, "jiro", t);
    ASSERT_EQ(last.verdict(), Verdict::check);
    EXPECT_EQ(last.verify(0, nullptr, "guess"), 0);
    EXPECT_TRUE(login_guard_refused(addr, now())); // the twentieth failure
}

} // namespace
} // namespace kavo::test
