// The guard against password guessing: an address refused for a while after
// many failures across IDs within the window, a growing delay per ID that never
// becomes a lock, and the one check both login paths use.
#include "areas/users/login_guard.h"

#include "areas/users/password.h"
#include "core/base/config.h"
#include "core/base/time_format.h"
#include "tests/areas/area_fixture.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace kavo::test
