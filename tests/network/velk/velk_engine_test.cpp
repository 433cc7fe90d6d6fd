// Golden transcripts of the network session's keyword dialogue: both halves,
// good sessions, refusals, garbage and stalls at each stage.
#include "network/velk/velk_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavo {
namespace {

// Spells a carriage return as \r so that line ends show up in the expected transcripts; other
// characters pass unchanged.
std::string shown(std::string_view s)
{
    std::string out;
    for (char c : s)
        out += c == '\r' ? std::string("\\r") : std::string(1, c);
    return out;
}

// Turns an event into one line of text, so a whole dialogue can be compared as a list of strings.
// The password has its own word, "secret", which lets a transcript prove that it leaves as
// send_secret and not as an ordinary send.
std::string render(const VelkEvent& e)
{
    switch (e.kind) {
    case VelkEvent::send: return "send " + shown(e.text);
    case VelkEvent::send_secret: return "secret " + shown(e.text);
    case VelkEvent::wait: return "wait " + std::to_string(e.value);
    case VelkEvent::stage: return "stage " + std::to_string(e.value);
    case VelkEvent::set_busy: return "busy " + std::to_string(e.value);
    case VelkEvent::set_protocol: return "protocol " + std::to_string(e.value);
    case VelkEvent::set_peer_level: return "peer_level " + std::to_string(e.value);
    case VelkEvent::clear_call_request: return "clear_call_request";
    case VelkEvent::pause: return "pause " + std::to_string(e.value);
    case VelkEvent::check_spool: return "check_spool";
    case VelkEvent::send_spool: return "send_spool";
    case VelkEvent::spool_sent: return "spool_sent";
    case VelkEvent::vlink_open: return "vlink_open";
    case VelkEvent::vlink_fill: return "vlink_fill " + std::to_string(e.value);
    case VelkEvent::send_vlink: return "send_vlink";
    case VelkEvent::receive_mail: return "receive_mail";
    case VelkEvent::receive_vlink: return "receive_vlink";
    case VelkEvent::request_boards: return "request_boards";
    case VelkEvent::serve_boards: return "serve_boards";
    case VelkEvent::finished: return "finished " + std::to_string(e.value) + " " + e.text;
    }
    return "?";
}

// Runs a script against a machine: "<text" feeds peer bytes, "T" a time-out,
// "B" the break flag, and answers to requests: "spool 0|1", "file 0|1",
// "opened 0|1", "filled -1|0|1", "exchange 0|1". Returns the transcript.
std::vector<std::string> run(VelkEngine& e, const std::vector<std::string>& script, bool bytewise = false)
{
    std::vector<std::string> out;
    // Called once before the script, to collect what the start call queued, and then after each
    // step, so events stand in the transcript in the order their causes came.
    auto drain = [&] {
        for (const auto& ev : e.take_events())
            out.push_back(render(ev));
    };
    drain();
    for (const auto& step : script) {
        if (step[0] == '<') {
            std::string_view bytes = std::string_view(step).substr(1);
            // The drain still happens once per step, not per byte, so both ways of feeding give
            // transcripts that can be compared directly.
            if (bytewise) {
                for (char c : bytes)
                    e.feed(std::string_view(&c, 1));
            } else {
                e.feed(bytes);
            }
        } else if (step == "T") {
            e.timeout();
        } else if (step == "B") {
            e.broken();
        } else {
            // An answer is a word, a space and a number, as in "filled -1"; std::stoi throws if
            // the number is absent, so a step of this kind can't leave it out.
            auto sp = step.find(' ');
            std::string what = step.substr(0, sp);
            int v = std::stoi(step.substr(sp + 1));
            if (what == "spool")
                e.spool_ready(v != 0);
            else if (what == "file")
                e.file_done(v != 0);
            else if (what == "opened")
                e.vlink_opened(v != 0);
            else if (what == "filled")
                e.vlink_filled(v);
            else if (what == "exchange")
                e.exchange_done(v != 0);
        }
        drain();
    }
    return out;
}

VelkSetup caller_setup()
{
    VelkSetup s;
    s.caller = true;
    s.own_id = 1;
    s.own_name = "alpha";
    s.password = "secret";
    s.upload_protocol = 2;
    s.peer_id = 2;
    s.vlink_mark = 100;
    return s;
}

// The mirror of caller_setup(): the two IDs change places, while password, upload protocol and
// mark 100 stay the same.
VelkSetup answer_setup()
{
    VelkSetup s = caller_setup();
    s.caller = false;
    s.own_id = 2;
    s.own_name = "beta";
    s.peer_id = 1;
    return s;
}

// One whole good call. The empty line before [SEQUENCE] must be skipped, and the mark line carries
// 0 with its complement, 4294967295 - 0. The last answer, "spool 0", is what lets the session end.
const std::vector<std::string> caller_good = {
    "<Welcome\r\nlogin: ", "<Password: ", "<\r\n[SEQUENCE]\r", "<[READY9]\r", "opened 1", "<0/4294967295\r",
    "filled 1", "file 1", "spool 1", "file 1", "<[SUCCESS]\r", "spool 0",
};

TEST(VelkEngine, CallerSendHalfGoldenTranscript)
{
    VelkEngine e(caller_setup());
    e.start_call();
    // The first row comes from start_call(), and each later row from one step of caller_good. In
    // "01/2/9" the fields are the own ID in two digits, the protocol and the level. Busy goes to 1
    // once the password is sent and back to 0 only when READY has been accepted.
    std::vector<std::string> want = {
        "stage 21", "wait 2",
        "stage 22", "send @alpha\\r", "wait 10",
        "secret secret\\r", "protocol 2", "stage 23", "busy 1", "wait 10",
        "stage 24", "send 01/2/9\\r", "wait 10",
        "stage 5", "busy 0", "stage 11", "send [VLINK]\\r", "vlink_open",
        "wait 10",
        "vlink_fill 0",
        "send [SEND]\\r", "send_vlink",
        "send [DONE]\\r", "stage 9", "check_spool",
        "send [MAIL]\\r", "send_spool",
        "wait 30",
        "spool_sent", "check_spool",
        "stage 0", "pause 1", "send [ASK]\\r", "clear_call_request", "finished 0 ok",
    };
    EXPECT_EQ(run(e, caller_good), want);
    EXPECT_TRUE(e.ok());
    EXPECT_EQ(e.level(), 9);
}

TEST(VelkEngine, SameResultFedOneByteAtATime)
{
    VelkEngine whole(caller_setup());
    whole.start_call();
    VelkEngine bytes(caller_setup());
    bytes.start_call();
    // Equal transcripts also mean that an unfinished line or prompt causes no event of its own,
    // such as a renewed wait.
    EXPECT_EQ(run(whole, caller_good), run(bytes, caller_good, true));
}

TEST(VelkEngine, ReceiveHalfGoldenTranscript)
{
    VelkEngine e(answer_setup());
    e.start_receive();
    // After the start row, each row answers one line of the script. The mark goes out as
    // 100/4294967195, since 4294967295 - 100 = 4294967195. Each finished item leads back to the
    // wait for the next keyword, until [ASK] ends the session. The received mail is confirmed with
    // [SUCCESS], the host list is not.
    std::vector<std::string> want = {
        "stage 2", "send [SEQUENCE]\\r", "wait 10",
        "stage 3", "protocol 2", "stage 5", "peer_level 9", "send [READY9]\\r", "stage 25", "wait 15",
        "stage 8", "send 100/4294967195\\r", "wait 180",
        "receive_vlink",
        "stage 25", "wait 15",
        "wait 15",
        "stage 6", "receive_mail",
        "send [SUCCESS]\\r", "stage 25", "wait 15",
        "finished 0 ok",
    };
    EXPECT_EQ(run(e, {"<01/2/9\r", "<[VLINK]\r", "<[SEND]\r", "file 1", "<[DONE]\r", "<[MAIL]\r", "file 1",
                      "<[ASK]\r"}),
              want);
    EXPECT_TRUE(e.ok());
}

TEST(VelkEngine, AnswerSendHalfStartsWithLoginAndKeepsStoredProtocol)
{
    VelkSetup s = answer_setup();
    // Differs from the upload protocol 2 in the setup, so the 4 in "02/4/9" shows which of the two
    // the answering side announces.
    s.protocol = 4;
    VelkEngine e(s);
    e.start_answer_send();
    auto t = run(e, {"<[SEQUENCE]\r", "<[READY9]\r", "opened 1", "<100/4294967195\r", "filled 0", "spool 0"});
    std::vector<std::string> head = {"send [LOGIN]\\r", "stage 23", "busy 1", "wait 10", "stage 24",
                                     "send 02/4/9\\r"};
    // Must stay an ASSERT: the next check builds a range of six entries from the start, which
    // would run past the end of a shorter transcript.
    ASSERT_GE(t.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 6), head);
    EXPECT_EQ(t.back(), "finished 0 ok");
    // nothing changed since the mark: only "[DONE]" follows it
    EXPECT_NE(std::find(t.begin(), t.end(), "vlink_fill 100"), t.end());
    EXPECT_EQ(std::find(t.begin(), t.end(), "send [SEND]\\r"), t.end());
}

TEST(VelkEngine, ReadyWithLowerLevelSwitchesProtocolAndMarkForm)
{
    VelkEngine e(caller_setup());
    e.start_call();
    // "[READY7/4]" carries level 7 and protocol 4. At level 7 the mark comes as a bare "100", with
    // no complement. No [SUCCESS] line is fed after "file 1", so the session would hang here if it
    // still waited for one.
    auto t = run(e, {"<login:", "<word:", "<[SEQUENCE]\r", "<[READY7/4]\r", "opened 1", "<100\r", "filled 0",
                     "spool 1", "file 1", "spool 0"});
    EXPECT_EQ(e.protocol(), 4);
    EXPECT_EQ(e.level(), 7);
    EXPECT_NE(std::find(t.begin(), t.end(), "vlink_fill 100"), t.end());
    // Y-modem needs no "[SUCCESS]" from the keyword dialogue
    EXPECT_NE(std::find(t.begin(), t.end(), "spool_sent"), t.end());
    EXPECT_TRUE(e.ok());
}

TEST(VelkEngine, BoardRequestRunsOnceThenMailAgain)
{
    VelkSetup s = caller_setup();
    s.board_request = true;
    VelkEngine e(s);
    e.start_call();
    // "opened 0" skips the host list and goes straight to [DONE]. The first "spool 0" then starts
    // the board request, "exchange 1" makes the session look for mail again, and the second "spool
    // 0" ends it because the request has already run.
    auto t = run(e, {"<login:", "<word:", "<[SEQUENCE]\r", "<[READY9]\r", "opened 0", "spool 0", "exchange 1",
                     "spool 0"});
    std::vector<std::string> tail = {"send [DONE]\\r", "stage 9", "check_spool", "stage 7", "request_boards",
                                     "stage 9", "check_spool", "stage 0", "pause 1", "send [ASK]\\r",
                                     "clear_call_request", "finished 0 ok"};
    // Guards the iterator arithmetic below, which counts back from the end by the length of the
    // tail.
    ASSERT_GE(t.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(t.end() - static_cast<long>(tail.size()), t.end()), tail);
}

TEST(VelkEngine, LoginPromptThatNeverComesGetsTenReturnsThenFails)
{
    VelkEngine e(caller_setup());
    e.start_call();
    // Ten time-outs give ten returns, so the tenth both sends its return and ends the call;
    // nothing is left waiting for an eleventh.
    std::vector<std::string> script(10, "T");
    auto t = run(e, script);
    EXPECT_EQ(std::count(t.begin(), t.end(), "send \\r"), 10);
    EXPECT_EQ(t.back(), "finished 21 failed");
}

// The receive flag picks both the setup and the start call; stage is where the session must stand
// when it gives up.
struct FailCase {
    const char* name;
    bool receive;
    std::vector<std::string> script;
    int stage;
};

TEST(VelkEngine, FailuresEndAtTheirStage)
{
    // The steps that bring a caller up to the wait for READY; caller() puts the rest of a case
    // behind them.
    const std::vector<std::string> to_ready = {"<login:", "<word:", "<[SEQUENCE]\r"};
    auto caller = [&](std::vector<std::string> more) {
        std::vector<std::string> s = to_ready;
        s.insert(s.end(), more.begin(), more.end());
        return s;
    };
    // A script ends with the step that must break the session. Time-outs and breaks are needed
    // where the peer goes silent, while a bad value fails as soon as its line is complete: level 4
    // is too low in both halves, "100/100" lacks the right complement (4294967195), and ID 07 is
    // not the expected peer 1.
    const std::vector<FailCase> cases = {
        {"password never asked", false, {"<login:", "<garbage\r", "T"}, VS_WAIT_PASSWORD},
        {"wrong password: prompt again", false, {"<login:", "<word:", "<incorrect\r\nlogin: ", "T"},
         VS_WAIT_SEQUENCE},
        {"no READY", false, caller({"<hello\r", "T"}), VS_WAIT_READY},
        {"level 4", false, caller({"<[READY4]\r"}), VS_LEVEL},
        {"READY without level", false, caller({"<[READY]\r"}), VS_LEVEL},
        {"mark without complement", false, caller({"<[READY9]\r", "opened 1", "<100/100\r"}), VS_SEND_VLINK},
        {"negative mark", false, caller({"<[READY7]\r", "opened 1", "<-5\r"}), VS_SEND_VLINK},
        {"mark never comes", false, caller({"<[READY9]\r", "opened 1", "T"}), VS_SEND_VLINK},
        {"host list not written", false, caller({"<[READY9]\r", "opened 1", "<0/4294967295\r", "filled -1"}),
         VS_SEND_VLINK},
        {"mail transfer failed", false, caller({"<[READY9]\r", "opened 0", "spool 1", "file 0"}), VS_SEND_MAIL},
        {"no [SUCCESS] for mail", false, caller({"<[READY9]\r", "opened 0", "spool 1", "file 1", "T"}),
         VS_SEND_MAIL},
        {"board request failed", false, caller({"<[READY9]\r", "opened 0", "spool 0", "exchange 0"}),
         VS_RECV_BOARD},
        {"break while waiting", false, caller({"B"}), VS_WAIT_READY},
        {"no ID line", true, {"<junk\r", "<more junk\r", "T"}, VS_RECV_SEQUENCE},
        {"other host's ID", true, {"<07/2/9\r"}, VS_HOST_ID},
        {"level 4 announced", true, {"<01/2/4\r"}, VS_LEVEL},
        {"silence between keywords", true, {"<01/2/9\r", "T"}, VS_WAIT_KIND},
        {"mail not received", true, {"<01/2/9\r", "<[MAIL]\r", "file 0"}, VS_RECV_MAIL},
        {"host list not received", true, {"<01/2/9\r", "<[VLINK]\r", "<[SEND]\r", "file 0"}, VS_RECV_VLINK},
        {"host list answer stalls", true, {"<01/2/9\r", "<[VLINK]\r", "T"}, VS_RECV_VLINK},
        {"board service failed", true, {"<01/2/9\r", "<[BOARD]\r", "exchange 0"}, VS_SEND_BOARD},
    };
    for (const auto& c : cases) {
        VelkSetup setup = c.receive ? answer_setup() : caller_setup();
        // Needed by "board request failed"; the other calling cases end before the request would
        // start.
        setup.board_request = true;
        VelkEngine e(setup);
        if (c.receive)
            e.start_receive();
        else
            e.start_call();
        auto t = run(e, c.script);
        EXPECT_TRUE(e.done()) << c.name;
        EXPECT_FALSE(e.ok()) << c.name;
        EXPECT_EQ(e.stage(), c.stage) << c.name;
        EXPECT_EQ(t.back(), "finished " + std::to_string(c.stage) + " failed") << c.name;
        // A finished session must stop asking for bytes, or its driver would go on reading the
        // line.
        EXPECT_FALSE(e.wants_input()) << c.name;
    }
}

TEST(VelkEngine, BusyStaysSetWhenTheHandshakeBreaksBeforeReady)
{
    VelkEngine e(caller_setup());
    e.start_call();
    // The time-out strikes while waiting for [SEQUENCE], after busy was set and before the READY
    // that would clear it. The flag therefore outlives the failed session.
    auto t = run(e, {"<login:", "<word:", "T"});
    EXPECT_NE(std::find(t.begin(), t.end(), "busy 1"), t.end());
    EXPECT_EQ(std::find(t.begin(), t.end(), "busy 0"), t.end());
}

TEST(VelkEngine, ReceiverCapsLevelAndMendsProtocol)
{
    VelkEngine e(answer_setup());
    e.start_receive();
    // The peer's level 12 is reported as announced, but the answer offers only 9. Protocol 9 is
    // out of range and becomes 5.
    auto t = run(e, {"<01/9/12\r"});
    EXPECT_NE(std::find(t.begin(), t.end(), "peer_level 12"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "protocol 5"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "send [READY9]\\r"), t.end());

    // the calling side keeps its own upload protocol whatever the peer says
    VelkSetup s = caller_setup();
    VelkEngine c(s);
    c.start_receive();
    // Here the lower level wins, 7 instead of 9, and the reply names protocol 2 from the own setup
    // because the peer announced 0.
    auto u = run(c, {"<02/0/7\r"});
    EXPECT_NE(std::find(u.begin(), u.end(), "send [READY7/2]\\r"), u.end());
}

TEST(VelkEngine, BytesAfterAFileKeywordAreLeftForTheTransfer)
{
    VelkEngine e(answer_setup());
    e.start_receive();
    run(e, {"<01/2/9\r"});
    std::string_view rest = "[MAIL]\r<<ish data>>";
    // feed() returns how many bytes it used: "[MAIL]" and its return make 7. The caller must pass
    // the remainder to the file transfer, as those bytes already belong to the mail.
    EXPECT_EQ(e.feed(rest), 7u);
    EXPECT_FALSE(e.wants_input());
}

TEST(VelkEngine, LongLinesAreCutNotStored)
{
    VelkEngine e(answer_setup());
    e.start_receive();
    std::string flood(100000, 'x');
    // The oversized line still ends at its return and counts as junk, so the valid ID line after
    // it is read from its own start and the session moves on.
    run(e, {"<" + flood + "\r", "<01/2/9\r"});
    EXPECT_EQ(e.stage(), VS_WAIT_KIND);
}

TEST(VelkEngine, MarkLines)
{
    uint32_t m = 0;
    // From the level the same mark gets its form: with the complement at 9, alone at 7. The parser
    // is just as strict, and at level 8 it already refuses a mark without its complement.
    EXPECT_EQ(velk_mark_line(100, 9), "100/4294967195");
    EXPECT_EQ(velk_mark_line(100, 7), "100");
    EXPECT_TRUE(velk_parse_mark("100/4294967195", 9, m));
    EXPECT_EQ(m, 100u);
    // Leading blanks are skipped; text without digits and numbers too large for the mark are
    // refused below.
    EXPECT_TRUE(velk_parse_mark("  42", 5, m));
    EXPECT_EQ(m, 42u);
    EXPECT_FALSE(velk_parse_mark("100", 8, m));
    EXPECT_FALSE(velk_parse_mark("x", 5, m));
    EXPECT_FALSE(velk_parse_mark("4294967295/0", 9, m)); // negative as a signed time
    EXPECT_FALSE(velk_parse_mark("99999999999999999999999", 5, m));
}

TEST(VelkEngine, StageTexts)
{
    EXPECT_EQ(velk_stage_text(0), "success");
    EXPECT_EQ(velk_stage_text(VS_BUSY), "calling (busy)");
    EXPECT_EQ(velk_stage_text(25), "waiting kind of data");
    // One past the last stage gives an empty text, so a stage number out of range is harmless to
    // print.
    EXPECT_EQ(velk_stage_text(26), "");
}

} // namespace
} // namespace kavo
