// Passwords: clear passwords of an old user file are hashed at load, the one
// check answers every login path the same way, and a record never reaches
// the file with its password in the clear.
#include "areas/users/password.h"

#include "areas/users/user_file.h"
#include "tests/areas/user_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kavo {
namespace {

using namespace kavo::test;

class UserPassword : public ::testing::Test {
protected:
    void SetUp() override { user_tables_reset(); }
    void TearDown() override { user_tables_reset(); }
    UserDir dir;
    TestLines lines;
};

TEST_F(UserPassword, ClearPasswordsOfAnOldFileAreHashedAtLoad)
{
    USER root = make_user(1, "root", "r", 9);
    std::snprintf(root.password, sizeof root.password, "Secret7xy");
    USER ann = make_user(2, "ann", "a", 2);
    std::snprintf(ann.password, sizeof ann.password, "annpw");
    std::memset(ann.reserved, 0x55, sizeof ann.reserved); // old per-login scratch
    USER nopw = make_user(3, "nopw", "n", 2);
    USER guest = make_user(4, "guest", "g", 0);
    write_users("user/user.dat", {root, ann, nopw, guest});

    ASSERT_EQ(user_load("user"), 0);
    const std::string file = slurp("user/user.dat");
    EXPECT_EQ(file.find("Secret7xy"), std::string::npos);
    EXPECT_EQ(file.find("annpw"), std::string::npos);

    struct Case {
        int serial;
        const char* typed;
        int accepted;
    };
    const Case cases[] = {
        {1, "Secret7xy", 1}, {1, "secret7xy", 0}, {1, "Secret7x", 0}, {1, "", 0},
        {1, "Secret7xyz", 0}, // longer than nine never matches
        {2, "annpw", 1},      {2, "ANNPW", 0},
        {3, "", 0},           {3, "x", 0}, // no password: only a guest gets in
        {4, "", 1},           {4, "x", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.serial) + " " + c.typed);
        USER u{};
        ASSERT_EQ(user_get(c.serial, &u), 0);
        EXPECT_EQ(password_check(u, c.typed), c.accepted);
    }

    USER u{};
    ASSERT_EQ(user_get(2, &u), 0);
    EXPECT_TRUE(password_is_hashed(u));
    EXPECT_STREQ(u.password, "********");
    user_reserved_clear(u); // the per-login reset keeps the hash
    EXPECT_EQ(u.reserved[password_hash_bytes], 0);
    EXPECT_EQ(password_check(u, "annpw"), 1);
}

TEST_F(UserPassword, SetClearAndStore)
{
    write_users("user/user.dat", {make_user(1, "root", "r", 9)});
    ASSERT_EQ(user_load("user"), 0);
    USER u{};
    ASSERT_EQ(user_get(1, &u), 0);
    EXPECT_EQ(password_set(u, "0123456789"), 1); // too long: unchanged
    EXPECT_FALSE(password_is_set(u));
    ASSERT_EQ(password_set(u, "abc"), 0);
    EXPECT_EQ(password_check(u, "abc"), 1);
    password_clear(u);
    EXPECT_FALSE(password_is_set(u));
    EXPECT_EQ(password_check(u, "abc"), 0);

    // A password put into the field in the clear is checked as it is and
    // hashed before the record is written.
    std::snprintf(u.password, sizeof u.password, "plain9");
    EXPECT_EQ(password_check(u, "plain9"), 1);
    ASSERT_EQ(user_put(&u), 0);
    EXPECT_TRUE(password_is_hashed(u));
    EXPECT_EQ(slurp("user/user.dat").find("plain9"), std::string::npos);
    EXPECT_EQ(password_check(u, "plain9"), 1);
}

} // namespace
} // namespace kavo
