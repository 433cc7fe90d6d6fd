// User settings: the checks of dates, URLs, handles and CSV fields, and the
// password change at a scripted terminal (old password, minimum length on
// every try, confirmation, failures counted and the line dropped).
#include "areas/users/user_settings.h"

#include "areas/users/password.h"
#include "areas/users/user_finder.h"
#include "core/base/config.h"
#include "core/defs/definitions.h"
#include "tests/core/timed_line.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kavo::test {
namespace {

// Tests plain checks by calling them with good and bad values, and the dialogs by typing a whole
// script ahead on a TimedLine before the call that reads it. Answers are taken in the order of the
// questions, so a script must follow the dialog exactly. Message texts are replaced by their
// numbers in brackets, which lets a test tell from the output which message was shown. The dialogs
// return 0 when the change was made and 1 when it was not.
TEST(UserChecks, Birthdays)
{
    struct Case {
        int y, m, d;
        bool ok;
    } cases[] = {{1990, 2, 28, true}, {2000, 2, 29, true},  {1900, 2, 29, false}, {2023, 2, 29, false},
                 {2024, 4, 31, false}, {2024, 12, 31, true}, {1899, 1, 1, false},  {2101, 1, 1, false},
                 {2024, 0, 1, false},  {2024, 13, 1, false}, {2024, 1, 0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(birthday_ok(c.y, c.m, c.d), c.ok) << c.y << "-" << c.m << "-" << c.d;
}

TEST(UserChecks, UrlsAndHandles)
{
    for (const char* ok : {"", "example.jp/~taro/", "a.b/x?y=1&z=%20;q+r@s!,t"})
        EXPECT_TRUE(user_url_ok(ok)) << ok;
    // These would break out of the place where the URL is put: a line break starts a new HTTP
    // header, and a quote, a bracket or a space ends an HTML attribute.
    for (const char* bad : {"a\r\nSet-Cookie: x", "a\"onload=x", "a<b>", "a b", "a'b"})
        EXPECT_FALSE(user_url_ok(bad)) << bad;
    // The handle ends at the first control character; what follows is lost, not joined on.
    EXPECT_EQ(handle_cut("Taro\r\nX"), "Taro");
    // The limit is 17 bytes, so 18 digits lose one. In the next case eight pairs and the x fill 8
    // x 2 + 1 = 17, and the last pair goes whole.
    EXPECT_EQ(handle_cut("123456789012345678"), "12345678901234567");
    // Eight double-byte characters and one more: the ninth is not split.
    EXPECT_EQ(handle_cut("\x82\xa0\x82\xa0\x82\xa0\x82\xa0\x82\xa0\x82\xa0\x82\xa0\x82\xa0x\x82\xa0"),
              "\x82\xa0\x82\xa0\x82\xa0\x82\xa0\x82\xa0\x82\xa0\x82\xa0\x82\xa0x");
}

TEST(UserChecks, CsvFields)
{
    EXPECT_EQ(csv_field("plain"), "\"plain\"");
    // An inner quote is doubled, and the comma needs no change inside the outer quotes.
    EXPECT_EQ(csv_field("say \"hi\", ok"), "\"say \"\"hi\"\", ok\"");
    EXPECT_EQ(csv_field(""), "\"\"");
    // A spreadsheet would take a field with such a first character as a formula; the apostrophe in
    // front makes it text.
    for (const char* formula : {"=1+2", "+1", "-1", "@SUM(A1)"})
        EXPECT_EQ(csv_field(formula), "\"'" + std::string(formula) + "\"") << formula;
}

class PasswordChange : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int n : {44, 113, 152, 153, 154, 156, 157, 183})
            messages[static_cast<std::size_t>(n)] = "[" + std::to_string(n) + "]";
        line.task().login_level = 2;
        rec.level = 2;
        // The dialog asks for the old password first, so the record needs one.
        ASSERT_EQ(password_set(rec, "oldpw"), 0);
    }
    TimedLine line;
    USER rec{};
};

TEST_F(PasswordChange, ShortPasswordsAreRefusedOnEveryTry)
{
    // The answers are the old password, a new one that is too short, and then newpw1 with its
    // confirmation. After the refusal the new password is asked again, not the old one.
    line.type("oldpw\rab\rnewpw1\rnewpw1\r");
    EXPECT_EQ(user_set_password(&rec), 0);
    EXPECT_NE(line.output().find("[153]"), std::string::npos);
    EXPECT_NE(line.output().find("[183]"), std::string::npos);
    EXPECT_NE(line.output().find("[157]"), std::string::npos);
    EXPECT_EQ(password_check(rec, "newpw1"), 1);

    // The earlier output is taken away so that [113] can come from the second call alone, where
    // three short tries end the dialog.
    line.take_output();
    line.type("newpw1\rab\rcd\ref\r");
    EXPECT_EQ(user_set_password(&rec), 1);
    EXPECT_NE(line.output().find("[113]"), std::string::npos);
    EXPECT_EQ(password_check(rec, "newpw1"), 1);

    line.type("newpw1\rnewpw2\rother\r");
    EXPECT_EQ(user_set_password(&rec), 1); // the confirmation differs
    EXPECT_EQ(password_check(rec, "newpw1"), 1);
}

TEST_F(PasswordChange, WrongOldPasswordsAreCountedAndEndTheLine)
{
    // The count is kept in the record from one call to the next: the first wrong password makes it
    // 1 and returns, the second reaches the limit of 2 and throws.
    sys_def.login_retry = 2;
    line.type("guess1\r");
    EXPECT_EQ(user_set_password(&rec), 1);
    EXPECT_NE(line.output().find("[152]"), std::string::npos);
    EXPECT_EQ(rec.pwfail_count, 1);
    line.type("guess2\r");
    EXPECT_THROW(user_set_password(&rec), SessionDrop);
    // The failure is counted before the exception leaves the call.
    EXPECT_EQ(rec.pwfail_count, 2);
    EXPECT_EQ(password_check(rec, "oldpw"), 1);
}

TEST_F(PasswordChange, GuestsCannotChangeTheSharedPassword)
{
    line.task().login_level = 0;
    rec.level = 0;
    password_clear(rec);
    // The script would set a password if the dialog went on, so the unset password at the end
    // proves the refusal.
    line.type("abc\rabc\r");
    EXPECT_EQ(user_set_password(&rec), 1);
    EXPECT_NE(line.output().find("[44]"), std::string::npos);
    EXPECT_FALSE(password_is_set(rec));
}

} // namespace
} // namespace kavo::test

namespace kavo::test {
namespace {

class PersonalData : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = countries;
        // In a layout %z is the zip code, %s the state, %a the address and %n the name. The comma
        // in the second country's name matters for the address text below.
        countries = {{"JP", "%z %s%a", "Japan"}, {"US", "%n%a %s %z", "United States, of America"}};
        for (int n : {241, 268, 428})
            messages[static_cast<std::size_t>(n)] = "[" + std::to_string(n) + "]";
        line.task().login_level = 2;
    }
    void TearDown() override { countries = saved_; }
    TimedLine line;
    std::vector<COUNTRY> saved_;
    USER rec{};
};

TEST_F(PersonalData, TheLayoutNamesTheQuestionsAndTheAnswersComeInTogether)
{
    std::snprintf(rec.state, sizeof rec.state, "kept");
    // getstate is off: the layout's %s asks nothing.
    line.type("jp\r100-0001\rChiyoda 1\rBldg 2\r03-1234\rm\rtaro@example.jp\r");
    ASSERT_EQ(input_userinfo(&rec), 0);
    EXPECT_STREQ(rec.country, "JP");
    EXPECT_STREQ(rec.zip, "100-0001");
    EXPECT_STREQ(rec.address1, "Chiyoda 1");
    EXPECT_STREQ(rec.address2, "Bldg 2");
    EXPECT_STREQ(rec.state, "kept");
    EXPECT_STREQ(rec.tel, "03-1234");
    EXPECT_EQ(rec.gender, 1);
    EXPECT_STREQ(rec.email, "taro@example.jp");
    // The state is printed from the record although it was not asked for, and the two address
    // lines come from the single %a.
    EXPECT_EQ(user_address_text(rec), "100-0001 keptChiyoda 1\nBldg 2\n");

    // A part of a name that fits one country is offered; ^C on a later
    // question changes nothing.
    const USER before = rec;
    // "states" is found inside "United States, of America" and accepted with y. This layout starts
    // with %n, so John answers the name, and ^C ends the next question.
    line.type("states\ry\rJohn\r\x03");
    EXPECT_EQ(input_userinfo(&rec), 1);
    // The whole record is compared, so the country and name already answered must not have been
    // stored either.
    EXPECT_EQ(std::memcmp(&before, &rec, sizeof rec), 0);

    std::snprintf(rec.country, sizeof rec.country, "US");
    std::snprintf(rec.name, sizeof rec.name, "John");
    // For this country the name follows the layout, cut at its comma; the Japanese address above
    // has none.
    EXPECT_EQ(user_address_text(rec), "JohnChiyoda 1\nBldg 2 kept 100-0001United States");
}

} // namespace
} // namespace kavo::test
