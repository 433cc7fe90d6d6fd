// command.def, message.def, alias.def and country.def: their tables, their
// lookups and their error texts.
#include "core/defs/config_reader.h"
#include "core/defs/definitions.h"

#include <gtest/gtest.h>

#include <set>

namespace kavo {
namespace {

// A message.def that sets every key, with the texts given for some of them.
std::string all_messages(const std::map<std::string, std::string>& texts = {}, const std::string& skip = "")
{
    std::string s = "# every message\n";
    for (auto key : message_keys) {
        std::string k(key);
        if (k == skip)
            continue;
        s += "@" + k + "\n";
        auto it = texts.find(k);
        // A given text goes in as it stands and must bring its own line end; the "\n" here belongs
        // to the default text alone, because + binds tighter than the conditional.
        s += it != texts.end() ? it->second : "text of " + k + "\n";
    }
    return s;
}

// A command.def naming every command once, with one word each.
std::string all_commands(const std::string& skip = "")
{
    std::string s = "bye\n\n";
    for (auto name : command_names) {
        if (name.empty() || name == skip)
            continue;
        s += "@" + std::string(name) + "\n" + std::string(name) + "\n";
    }
    return s;
}

TEST(Definitions, KeysAndNames)
{
    std::set<std::string_view> keys(message_keys.begin(), message_keys.end());
    EXPECT_EQ(keys.size(), static_cast<std::size_t>(message_count));
    EXPECT_EQ(message_index("stlast"), 0);
    EXPECT_EQ(message_index("Y/N"), 305);
    EXPECT_EQ(message_index("notimplemented\n"), 444);
    EXPECT_EQ(message_index("pl_waitcheck"), 446);
    EXPECT_EQ(message_index("handlecut"), 448);
    // Lookup is case-sensitive, and a miss returns 449, one past the last key, handlecut at 448.
    // The empty string is a miss too.
    EXPECT_EQ(message_index("NOTIMPLEMENTED"), 449);
    EXPECT_EQ(message_index(""), 449);
    EXPECT_EQ(message_index("1stpage"), 200);
    EXPECT_EQ(command_index("exit"), 1);
    EXPECT_EQ(command_index("killit"), 13);
    EXPECT_EQ(command_index("profileit"), 15);
    EXPECT_EQ(command_index("voice"), 50);
    // For commands a miss returns 52, one past the last code, 51. Codes 14 and 51 have no name,
    // yet an empty string or a bare line end must not find them.
    EXPECT_EQ(command_index("Voice"), 52);
    EXPECT_EQ(command_index(""), 52);
    EXPECT_EQ(command_index("\n"), 52);
}

TEST(CommandDef, ListsAndUnnamedCodes)
{
    CommandTable t;
    // The first two words go to code 0. The blank line ends that list, so after-end lands nowhere
    // and raises no error.
    std::string text = "# words before the first name\nbye\nlogoff\n\nafter-end\n";
    for (auto name : command_names) {
        if (name.empty())
            continue;
        text += "@" + std::string(name) + "\n";
        if (name == "read")
            text += "r\nread me\n";
        else if (name == "voice")
            text += "vo";
        else
            text += std::string(name) + "\n";
    }
    DefResult r = parse_command_def(text, t);
    ASSERT_TRUE(r.ok()) << r.errors[0];
    EXPECT_EQ(t[0], (std::vector<std::string>{"bye", "logoff"}));
    // Unnamed codes cannot be set from the file, so they receive the words of code 0.
    EXPECT_EQ(t[14], t[0]);
    EXPECT_EQ(t[51], t[0]);
    EXPECT_EQ(t[18], (std::vector<std::string>{"r", "read me"}));
    EXPECT_EQ(t[50], (std::vector<std::string>{"vo"})); // the last word without a line end
}

TEST(CommandDef, Errors)
{
    CommandTable t;
    std::string text = all_commands("down") + "@read\nrd\n@nosuch\nx\n";
    DefResult r = parse_command_def(text, t);
    EXPECT_EQ(r.fatal, 48);
    // Faults met while reading come first, in file order; a name without words can be known only
    // at the end of the text, so it follows.
    EXPECT_EQ(r.errors, (std::vector<std::string>{"read is already assigned\n", "Illegal command name : 'nosuch'\n",
                                                  "down is not assigned\n"}));
    // The same table is parsed again without "already assigned" errors, so the record of assigned
    // names starts anew with the call.
    EXPECT_TRUE(parse_command_def(all_commands(), t).ok());
}

TEST(MessageDef, TextsJoinsAndEscapes)
{
    MessageTable t;
    std::map<std::string, std::string> texts = {
        {"stlast", "first line \\\nsecond line\n"},
        {"sttotal", "\\# not a comment\n# a comment\nend\n"},
        {"stmember", "crlf\\r\nnext\n"},
        // 0x95 0x5C is one character: the line does not join.
        {"stnext", "\x95\x5c\nafter\n"},
        {"stmem", "no newline\\\n"}, // joins the key line: nothing more
        {"stdisk", "%s and 100%%\n"},
    };
    std::string text = "stray line before any key\n" + all_messages(texts);
    DefResult r = parse_message_def(text, t);
    ASSERT_TRUE(r.ok()) << r.errors[0];
    EXPECT_EQ(t[0], "first line second line\n");
    EXPECT_EQ(t[1], "# not a comment\nend\n");
    EXPECT_EQ(t[2], "crlf\r\nnext\n");
    EXPECT_EQ(t[3], "\x95\x5c\nafter\n");
    EXPECT_EQ(t[4], "no newline");
    EXPECT_EQ(t[5], "%s and 100%%\n");
    EXPECT_EQ(t[444], "text of notimplemented\n");

    // The last text may end without a line end.
    std::string last = all_messages();
    // handlecut is the last key, so removing the final byte of the file removes the line end of
    // its text; the reader adds none back.
    last.pop_back();
    ASSERT_TRUE(parse_message_def(last, t).ok());
    EXPECT_EQ(t[message_count - 1], "text of handlecut");
}

TEST(MessageDef, Errors)
{
    MessageTable t;
    std::string text = all_messages({}, "typeoff") + "@stlast\nagain\n@bogus\n";
    DefResult r = parse_message_def(text, t);
    EXPECT_EQ(r.fatal, 48);
    EXPECT_EQ(r.errors, (std::vector<std::string>{"stlast is already assigned\n", "Illegal message name : 'bogus'\n",
                                                  "typeoff is not assigned\n"}));
    EXPECT_EQ(t[0], "text of stlast\n"); // the second text went nowhere
}

TEST(AliasDef, PairsMarkerAndErrors)
{
    std::vector<Alias> a;
    // Blanks or tabs part the name from the value, and trailing blanks alone make no value. The
    // last two lines probe the length limit: 483 bytes after "long " are refused, 482 after "ok "
    // pass.
    std::string text = "# aliases\n\n"
                       "bye\tquit; exit\n"
                       "ls   ~!ls -l ~\n"
                       "kanji \x83\x7e\x95\x5c\n" // trail bytes '~' and '\' stay
                       "name-only\n"
                       "spaces   \n"
                       "long " + std::string(483, 'x') + "\n"
                       "ok " + std::string(482, 'y');
    DefResult r = parse_alias_def(text, a);
    EXPECT_EQ(r.fatal, 48);
    EXPECT_EQ(r.errors, (std::vector<std::string>{"Illegal alias : name-only\n", "Illegal alias : spaces   \n",
                                                  "Alias too long: long " + std::string(483, 'x') + "\n"}));
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0].name, "bye");
    EXPECT_EQ(a[0].value, "quit; exit");
    EXPECT_FALSE(a[0].privileged);
    // Each '~' outside a double-byte character becomes the byte 0x01, and its presence marks the
    // alias as privileged.
    EXPECT_EQ(a[1].value, "\x01!ls -l \x01");
    EXPECT_TRUE(a[1].privileged);
    EXPECT_EQ(a[2].value, "\x83\x7e\x95\x5c");
    EXPECT_EQ(a[3].value, std::string(482, 'y'));

    std::vector<Alias> b;
    EXPECT_EQ(parse_alias_def(std::string(81, 'n') + " v\n", b).errors.size(), 1u);
    EXPECT_TRUE(parse_alias_def(std::string(80, 'n') + " v\n", b).ok());
}

TEST(CountryDef, LayoutsNamesAndDoubleByteQuotes)
{
    std::vector<COUNTRY> c;
    std::string text = "# countries\n\n"
                       "JP \"\x95\x5c\\n%zip\\\"\\\\\" Japan, Nippon\n"
                       "\tus\t\"%a\\r\"\tUnited States\n";
    // The wanted code "jp" matches JP whatever the case, while the stored codes keep the case of
    // the file.
    DefResult r = parse_country_def(text, c, "jp");
    ASSERT_TRUE(r.ok()) << r.errors[0];
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].code, "JP");
    EXPECT_EQ(c[0].layout, "\x95\x5c\n%zip\"\\");
    EXPECT_EQ(c[0].name, "Japan, Nippon");
    EXPECT_EQ(c[1].code, "us");
    EXPECT_EQ(c[1].layout, "%a\r");
    EXPECT_EQ(c[1].name, "United States");
}

TEST(CountryDef, Errors)
{
    std::vector<COUNTRY> c;
    // Each line but the US one has its own fault: a one-letter code, no opening quote, no closing
    // quote, \t as an escape that is not accepted, and a missing line end.
    std::string text = "J \"x\" one letter\n"
                       "JP x\" no quote\n"
                       "JP \"open only\n"
                       "JP \"bad \\t escape\" x\n"
                       "US \"ok\" fine\n"
                       "GB \"no line end\" stops";
    DefResult r = parse_country_def(text, c, "");
    EXPECT_EQ(r.fatal, 48);
    EXPECT_EQ(r.errors, (std::vector<std::string>{"J \"x\" one letter\n", "JP x\" no quote\n", "JP \"open only\n",
                                                  "JP \"bad \\t escape\" x\n", "GB \"no line end\" stops\n"}));
    ASSERT_EQ(c.size(), 1u);

    // A file without a single country is refused as well.
    EXPECT_EQ(parse_country_def("# none\n", c, "").fatal, 48);

    r = parse_country_def("JP \"x\" Japan\n", c, "US");
    EXPECT_EQ(r.fatal, 48);
    EXPECT_EQ(r.detail, "the country code of getcountry(system.def) is not defined in country.def");
    EXPECT_TRUE(parse_country_def("JP \"x\" Japan\n", c, "jp").ok());
}

TEST(CountryDef, At399CountriesReadingStops)
{
    std::string text;
    // i / 26 and i % 26 give each line its own code, from AA for 0 through BB for 27 to PJ for
    // 399.
    for (int i = 0; i < 400; ++i)
        text += std::string{static_cast<char>('A' + i / 26 % 26), static_cast<char>('A' + i % 26)} + " \"l\" n" +
                std::to_string(i) + "\n";
    text += "bad line that is never read\n";
    std::vector<COUNTRY> c;
    // The bad line would add an error if it were read, so ok() shows that reading stopped. The
    // 400th country, n399, is left out without a message.
    EXPECT_TRUE(parse_country_def(text, c, "").ok());
    ASSERT_EQ(c.size(), 399u);
    EXPECT_EQ(c.back().name, "n398");
}

} // namespace
} // namespace kavo
