// The template engine on template texts: copied text, comments, directives,
// conditions with their stack, errors with their labels (golden outputs).
#include "core/web/template_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace kavo;

namespace {

// A handler with fixed answers; tags it lacks are unknown (-1). Values write
// "[TAG]" to the page.
struct Page {
    // Keyed by the whole tag, prefix included, so "?GUEST" and "GUEST" are different entries. The
    // number is what the handler returns: for "?" and "#" tags it is the value the condition
    // tests, for others 0 is success and a positive number a failure.
    std::map<std::string, int> answers;
    std::string out;
    std::vector<std::string> calls;
    std::vector<std::string> errors;
    std::vector<std::string> includes;
    std::string web_error = "bad thing";
    // The callbacks set in the constructor capture this, so a copied Page would still write into
    // the one it was copied from. Each test builds its own.
    TemplateEnv env;

    Page()
    {
        env.call = [this](const std::string& tag) {
            // Logged before the lookup, so unknown tags count as calls too.
            calls.push_back(tag);
            auto it = answers.find(tag);
            if (it == answers.end())
                return -1;
            // Conditions only hand back a number; writing them out as well would mix their tags
            // into the expected page text.
            if (tag[0] != '?' && tag[0] != '#')
                out += "[" + tag + "]";
            return it->second;
        };
        env.out = [this](std::string_view s) { out += s; };
        env.include = [this](const std::string& name) {
            includes.push_back(name);
            out += "{" + name + "}";
        };
        env.error = [this](const std::string& e) { errors.push_back(e); };
        env.handler_error = [this] { return web_error; };
    }
    // out is not cleared here, so a second run on the same Page would return both texts. "T.HTM"
    // is the label that the expected errors begin with.
    std::string run(std::string_view text)
    {
        template_run(text, "T.HTM", env);
        return out;
    }
};

} // namespace

TEST(TemplateEngine, TextAndCommentsAreCopied)
{
    Page p;
    p.answers["?GUEST"] = 1;
    // "\r\n" comes out as "\n". "<!--if" without the "#" is a plain comment, so ?GUEST is never
    // asked although it has an answer.
    EXPECT_EQ(p.run("<p>a</p>\r\n<!-- plain -->x\n<!--if ?GUEST -->y\n"), "<p>a</p>\n<!-- plain -->x\n<!--if ?GUEST -->y\n");
    EXPECT_TRUE(p.calls.empty());
    EXPECT_TRUE(p.errors.empty());
}

TEST(TemplateEngine, DirectiveNeedsItsEndOnTheSameLine)
{
    Page p;
    p.answers["NAME"] = 0;
    // Without "-->" on its line it is a comment, copied, and directives
    // inside a comment are not run.
    EXPECT_EQ(p.run("a<!--#bbs NAME\n<!--#bbs NAME -->\n-->b<!--#bbs NAME -->c\n"),
              "a<!--#bbs NAME\n<!--#bbs NAME -->\n-->b[NAME]c\n");
    EXPECT_EQ(p.calls.size(), 1u);
}

TEST(TemplateEngine, BbsValuesAndErrors)
{
    Page p;
    p.answers["NAME"] = 0;
    p.answers["FAILS"] = 2;
    EXPECT_EQ(p.run("<b><!--#bbs NAME --></b>\n<!--#BBS \"FAILS\"-->\n<!--#bbs NOPE -->\n<!--#bbs -->\n"),
              "<b>[NAME]</b>\n[FAILS]\n\n\n");
    EXPECT_EQ(p.errors, (std::vector<std::string>{
                            "T.HTM(2):'FAILS':execute error:bad thing",
                            "T.HTM(3): no such BBS command 'NOPE'",
                            "T.HTM(4): no parameter for #BBS",
                        }));
}

TEST(TemplateEngine, Conditions)
{
    Page p;
    // Also answers "!GUEST" below: that tag has no entry of its own, and an unknown one would be
    // reported, so the engine must ask ?GUEST and negate it.
    p.answers["?GUEST"] = 0;
    p.answers["?SYSOP"] = 1;
    p.answers["#MAIL"] = 3;
    p.answers["SHOWN"] = 0;
    std::string t = "<!--#if ?GUEST -->guest<!--#bbs SHOWN --><!--#if ?SYSOP -->inner<!--#endif -->"
                    "<!--#else -->member<!--#endif -->\n"
                    "<!--#if !GUEST -->not guest<!--#endif -->\n"
                    "<!--#if #MAIL >= 3 -->ge3<!--#endif --><!--#if #MAIL > 3 -->gt3<!--#endif -->"
                    "<!--#if #MAIL != 2 -->ne2<!--#endif --><!--#if #MAIL == 3-->eq3<!--#endif -->"
                    "<!--#if #MAIL < 3 -->lt3<!--#endif --><!--#if #MAIL<=3-->le3<!--#endif -->\n"
                    "<!--#if 0 -->zero<!--#endif --><!--#if 12 -->twelve<!--#endif -->\n";
    // With #MAIL at 3, the tests >= 3, != 2, == 3 and <= 3 hold while > 3 and < 3 do not, with or
    // without spaces around the operator. A bare number is true unless it is 0.
    EXPECT_EQ(p.run(t), "member\nnot guest\nge3ne2eq3le3\ntwelve\n");
    EXPECT_TRUE(p.errors.empty());
    // The inner if under a false condition was still asked; the bbs was not run.
    EXPECT_NE(std::find(p.calls.begin(), p.calls.end(), "?SYSOP"), p.calls.end());
    EXPECT_EQ(std::find(p.calls.begin(), p.calls.end(), "SHOWN"), p.calls.end());
}

TEST(TemplateEngine, ElifChoosesTheFirstTrueBranch)
{
    struct Case {
        int a, b;
        const char* shown;
    };
    for (const Case& c : {Case{1, 1, "A"}, Case{0, 1, "B"}, Case{0, 0, "C"}, Case{1, 0, "A"}}) {
        Page p;
        p.answers["?A"] = c.a;
        p.answers["?B"] = c.b;
        // Case{1, 1} shows that a true elif after a taken branch stays hidden, Case{1, 0} that the
        // else does too. The final "|" checks that output resumes after the endif.
        EXPECT_EQ(p.run("<!--#if ?A -->A<!--#elif ?B -->B<!--#else -->C<!--#endif -->|"), std::string(c.shown) + "|");
        EXPECT_TRUE(p.errors.empty());
    }
    // Without elif, a second else turns the branch back (as it always did).
    Page p;
    p.answers["?A"] = 1;
    EXPECT_EQ(p.run("<!--#if ?A -->1<!--#else -->2<!--#else -->3<!--#endif -->"), "13");
}

TEST(TemplateEngine, StackErrors)
{
    Page p;
    p.answers["?T"] = 1;
    std::string t = "<!--#else -->a<!--#endif -->\n";
    for (int i = 0; i < 10; ++i)
        t += "<!--#if ?T -->";
    t += "deep\n<!--#endif --><!--#endif-->\n";
    EXPECT_EQ(p.run(t), "a\ndeep\n\n");
    EXPECT_EQ(p.errors, (std::vector<std::string>{
                            "T.HTM(1): misplaced #ELSE",
                            "T.HTM(1): misplaced #ENDIF",
                            "T.HTM(2): too deep #IF",
                            "T.HTM(3): misplaced #ENDIF",
                            "T.HTM(3): misplaced #ENDIF",
                        }));
}

TEST(TemplateEngine, UnknownConditionsAndCommands)
{
    Page p;
    p.answers["?F"] = 0;
    std::string t = "<!--#if ?NOPE -->x<!--#endif -->\n"   // fails: nothing pushed, endif misplaced
                    "<!--#if #NOPE > 1 -->\n"               // fails
                    "<!--#if PLAIN -->\n"                   // a name without prefix
                    "<!--#if -->\n"
                    "<!--#if ?F --><!--#if ?NOPE -->in<!--#endif --><!--#else -->out<!--#endif -->\n"
                    "<!--#frob x -->\n";
    p.answers["#N"] = 1;
    t += "<!--#if #N 1 -->\n";
    EXPECT_EQ(p.run(t), "x\n\n\n\nout\n\n\n");
    EXPECT_EQ(p.errors, (std::vector<std::string>{
                            "T.HTM(1): no such IF condition '?NOPE'",
                            "T.HTM(1): misplaced #ENDIF",
                            "T.HTM(2): no such IF condition '#NOPE'",
                            "T.HTM(3): no such IF condition 'PLAIN'",
                            "T.HTM(4): no parameter for #IF",
                            "T.HTM(6): unknwon command 'frob'",
                            "T.HTM(7): no such IF condition '#N  1'",
                        }));
}

TEST(TemplateEngine, Includes)
{
    Page p;
    p.answers["?NO"] = 0;
    std::string t = "<!--#include \"HEADER\" -->|<!--#include -->|<!--#include " + std::string(80, 'n') +
                    " -->|<!--#if ?NO --><!--#include HIDDEN --><!--#endif -->\n";
    // A missing or overlong name leaves nothing on the page, only an error. HIDDEN, under a false
    // condition, is neither included nor reported.
    EXPECT_EQ(p.run(t), "{HEADER}|||\n");
    EXPECT_EQ(p.includes, std::vector<std::string>{"HEADER"});
    ASSERT_EQ(p.errors.size(), 2u);
    EXPECT_EQ(p.errors[0], "T.HTM(1): no parameter for #INCLUDE");
    EXPECT_EQ(p.errors[1], "T.HTM(1): '" + std::string(80, 'n') + "' filename too long");
}

TEST(TemplateEngine, LongLinesAreReadInPieces)
{
    Page p;
    p.answers["X"] = 0;
    // The directive starts at byte 505 of a 511-byte piece: not whole on its
    // piece, so it is not run; the text is kept.
    std::string t = std::string(505, 'a') + "<!--#bbs X -->\n<!--#bbs X -->\n";
    std::string out = p.run(t);
    EXPECT_EQ(out, std::string(505, 'a') + "<!--#bbs X -->\n[X]\n");
    EXPECT_EQ(p.calls.size(), 1u);
}
