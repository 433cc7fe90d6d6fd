// Internet mail: the message decoder, the header and address checks, the
// SMTP and POP3 dialogue engines (golden transcripts), the RFC 822 header,
// the UUCP job files, and the dispatch of received mail with its reports.
#include "tests/network/internet/inet_fixture.h"

#include "areas/tree/area_tree.h"
#include "areas/tree/system_areas.h"
#include "core/text/fixed_str.h"
#include "network/internet/inet_message.h"
#include "network/internet/inet_receive.h"
#include "network/internet/mail_handoff.h"
#include "network/mail/mail_route.h"
#include "network/mail/mailbox.h"
#include "network/internet/pop3_dialog.h"
#include "network/internet/smtp_dialog.h"
#include "network/velk/host_records.h"
#include "core/base/time_format.h"

#include <gtest/gtest.h>

#include <regex>

namespace kavo {
namespace {

using namespace kavo::test;

// "日本" in ISO-2022-JP and in Shift-JIS.
const std::string jis_nihon = "\x1b$BF|K\\\x1b(B";
// Four bytes in this coding, which the length arithmetic of a later test counts on; the
// ISO-2022-JP form needs an escape sequence before and after the same characters.
const std::string sjis_nihon = "\x93\xfa\x96\x7b";

// ---- Decoding received mail ----

TEST(InetDecode, HeaderFieldsAndBody)
{
    // Return-Path, Reply-To and From name three different addresses, so the checks show which
    // field a result was taken from.
    const std::string raw = "Return-Path: <bounce@example.test>\r\n"
                            "Reply-To: other@example.test\r\n"
                            "From: \"Taro\" <taro@example.test>\r\n"
                            "Subject: =?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=\r\n"
                            "\tpart two\r\n"
                            "\t three\r\n"
                            "Date: Thu, 17 Dec 99 10:20:30 +0900\r\n"
                            "\r\n" +
                            jis_nihon + " body\r\n";
    const InetDecoded m = inet_decode(raw, false);
    EXPECT_EQ(m.from_addr, "taro@example.test");
    EXPECT_EQ(m.from_name, "Taro");
    // The fold after the encoded word leaves no blank, the one after "part two" leaves one.
    EXPECT_EQ(m.subject, sjis_nihon + "part two three"); // folded over three lines
    EXPECT_EQ(m.envelope, "bounce@example.test");        // never Reply-To
    std::time_t t = m.time;
    std::tm tm{};
    localtime_r(&t, &tm);
    EXPECT_EQ(tm.tm_year, 99);
    EXPECT_EQ(tm.tm_hour, 10);
    EXPECT_NE(m.text.find(sjis_nihon + " body\r\n"), std::string::npos);
    EXPECT_NE(m.text.find("\tpart two\r\n"), std::string::npos);
}

TEST(InetDecode, FromFormsDatesAndEnvelopes)
{
    // The name may stand in parentheses after the address or in front of the angle brackets; a
    // lone closing bracket is dropped, and the field name matches in capitals too. The last
    // address has 55 characters and is cut to 49, which leaves it ending in "@exampl".
    struct Case {
        std::string header;
        std::string addr, name;
    } cases[] = {
        {"From: hanako@example.test (Hanako Yamada)", "hanako@example.test", "Hanako Yamada"},
        {"From: Jiro <jiro@example.test>", "jiro@example.test", "Jiro"},
        {"From: broken@example.test>", "broken@example.test", ""},
        {"FROM: a-very-long-local-part-that-goes-on-and-on@example.test", std::string("a-very-long-local-part-that-goes-on-and-on@example.test").substr(0, 49), ""},
    };
    for (const Case& c : cases) {
        const InetDecoded m = inet_decode(c.header + "\n\nx\n", false);
        EXPECT_EQ(m.from_addr, c.addr) << c.header;
        EXPECT_EQ(m.from_name, c.name) << c.header;
    }
    std::tm tm{};
    std::time_t t = inet_parse_date("Date: 3 Jan 03 01:02:03 GMT");
    localtime_r(&t, &tm);
    EXPECT_EQ(tm.tm_year, 103); // no comma: read after "date:"; 03 is 2003
    // Zero stands for a date that cannot be read, whether there are no numbers at all or just the
    // month is unknown.
    EXPECT_EQ(inet_parse_date("Date: someday"), 0u);
    EXPECT_EQ(inet_parse_date("Date: Mon, 3 Foo 2003 01:02:03"), 0u);
    // The UUCP envelope line names the sender; Return-Path "<>" names none.
    EXPECT_EQ(inet_decode("From uucp!sender Thu Dec 17\nFrom: x@y.test\n\nb\n", true).envelope, "uucp!sender");
    EXPECT_EQ(inet_decode("Return-Path: <>\nFrom: x@y.test\n\nb\n", false).envelope, "");
}

// The lines of the body (after the first empty line) of a decoded message.
std::string body_of(const InetDecoded& m)
{
    // Needs a text with an empty line: without one, npos + 4 wraps round to 3 and the result would
    // start inside the header. The 4 skips the two line ends.
    return m.text.substr(m.text.find("\r\n\r\n") + 4);
}

TEST(InetDecode, TextPartsOfEveryEncodingArriveInShiftJis)
{
    struct Case {
        const char* what;
        std::string mail;
        std::string body;
    };
    const std::string head = "From: a@example.test\nSubject: =?UTF-8?B?5pel5pys?=\n";
    // The Base64 body ends in an encoded line feed (Cg==), which arrives as CR LF. The soft break
    // splits the three bytes of one character, so the lines must be joined before the charset is
    // converted. The four-byte character at the end of the 8-bit case has no Shift-JIS form and
    // becomes the mark 81 AC. Half-width katakana gain the high bit: 36 40 36 45 turns into B6 C0
    // B6 C5.
    const Case cases[] = {
        {"UTF-8 in Base64",
         head + "Content-Type: text/plain; charset=\"UTF-8\"\nContent-Transfer-Encoding: base64\n\n5pel5pys\n44CcCg==\n",
         "Content-Type: text/plain; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + sjis_nihon +
             "\x81\x60\r\n"},
        {"UTF-8 quoted-printable, a soft break",
         head + "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n=E6=97=\n=A5=E6=9C=AC x=3D1\n",
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" + sjis_nihon +
             " x=1\r\n"},
        {"UTF-8 in 8 bits", head + "Content-Type: text/plain; charset=UTF-8\n\n\xe6\x97\xa5\xe6\x9c\xac\xf0\x9f\x98\x80\n",
         "Content-Type: text/plain; charset=UTF-8\r\n\r\n" + sjis_nihon + "\x81\xac\r\n"},
        {"ISO-2022-JP as before", head + "Content-Type: text/plain; charset=ISO-2022-JP\n\n" + jis_nihon + "\n",
         "Content-Type: text/plain; charset=ISO-2022-JP\r\n\r\n" + sjis_nihon + "\r\n"},
        {"no MIME at all", head + "\n" + jis_nihon + "\n", "\r\n" + sjis_nihon + "\r\n"},
        {"half-width katakana in JIS X 0201", head + "\n\x1b(I6@6E\x1b(B\n", "\r\n\xb6\xc0\xb6\xc5\r\n"},
    };
    for (const Case& c : cases) {
        const InetDecoded m = inet_decode(c.mail, false);
        EXPECT_EQ(m.subject, sjis_nihon) << c.what;
        // Skips "Subject: " (9) and the decoded subject with its line end (4 + 2), so the
        // comparison starts at the header line after the subject, or at the empty line if none
        // follows.
        EXPECT_EQ(m.text.substr(m.text.find("Subject: ") + 9 + 6), c.body) << c.what;
    }
}

TEST(InetDecode, MultipartDecodesItsTextPartsAndLeavesTheOthers)
{
    // A multipart inside a multipart, with one boundary quoted and one not. The attachment holds
    // the same Base64 line as the first text part, so a decoder that went by the encoding alone,
    // and not by the content type, would change it.
    const std::string mail = "From: a@example.test\n"
                             "Content-Type: multipart/mixed; boundary=\"outer\"\n\n"
                             "preamble\n"
                             "--outer\n"
                             "Content-Type: multipart/alternative; boundary=inner\n\n"
                             "--inner\n"
                             "Content-Type: text/plain; charset=UTF-8\n"
                             "Content-Transfer-Encoding: base64\n\n"
                             "5pel5pys\n"
                             "--inner\n"
                             "Content-Type: text/html; charset=ISO-8859-1\n"
                             "Content-Transfer-Encoding: quoted-printable\n\n"
                             "<p>=41</p>\n"
                             "--inner--\n"
                             "--outer\n"
                             "Content-Type: application/octet-stream\n"
                             "Content-Transfer-Encoding: base64\n\n"
                             "5pel5pys\n"
                             "--outer--\n"
                             "epilogue\n";
    const std::string body = body_of(inet_decode(mail, false));
    // The Content-Transfer-Encoding lines of the text parts stay as received although the text
    // below them is already decoded; boundaries, preamble and epilogue pass through with CR LF
    // ends.
    EXPECT_EQ(body, "preamble\r\n"
                    "--outer\r\n"
                    "Content-Type: multipart/alternative; boundary=inner\r\n\r\n"
                    "--inner\r\n"
                    "Content-Type: text/plain; charset=UTF-8\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\n" +
                        sjis_nihon + "\r\n"
                    "--inner\r\n"
                    "Content-Type: text/html; charset=ISO-8859-1\r\n"
                    "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
                    "<p>A</p>\r\n"
                    "--inner--\r\n"
                    "--outer\r\n"
                    "Content-Type: application/octet-stream\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\n"
                    "5pel5pys\r\n"
                    "--outer--\r\n"
                    "epilogue\r\n");
}

TEST(InetDecode, HostileInputStaysBounded)
{
    // Control bytes inside a header value are dropped, not turned into lines.
    const InetDecoded inj = inet_decode("Subject: hi\rBcc: evil@x.test\x01\n\nbody\n", false);
    EXPECT_EQ(inj.subject, "hiBcc: evil@x.test");
    EXPECT_EQ(inj.text.find('\x01'), std::string::npos);
    // 8-bit garbage, broken encoded words, no header end, one huge line.
    std::string junk = "Subject: =?ISO-2022-JP?B?!!!?=\xff\xfe\n";
    for (int i = 0; i < 256; ++i)
        junk.push_back(static_cast<char>(i));
    const InetDecoded g = inet_decode(junk, false);
    EXPECT_LE(g.subject.size(), 63u);
    const std::string big = "From: a@b.test\n\n" + std::string(10u << 20, 'x');
    const InetDecoded b = inet_decode(big, false);
    EXPECT_EQ(b.from_addr, "a@b.test");
    EXPECT_GT(b.text.size(), 10u << 20); // every byte kept, in lines of 511
    // A run of 512 would mean a line longer than 511; the input was 10,485,760 bytes without a
    // line end.
    EXPECT_EQ(b.text.find(std::string(512, 'x')), std::string::npos);
    EXPECT_TRUE(inet_decode("", true).text.empty());
}

TEST(InetText, ZonesAndPlainAddresses)
{
    EXPECT_EQ(rfc822_zone(9 * 3600), "+0900");
    EXPECT_EQ(rfc822_zone(0), "+0000");
    EXPECT_EQ(rfc822_zone(5 * 3600 + 1800), "+0530");
    EXPECT_EQ(rfc822_zone(-(3 * 3600 + 1800)), "-0330");
    // Minus half an hour has 0 hours, so the sign must come from the whole offset and not from the
    // hour part.
    EXPECT_EQ(rfc822_zone(-1800), "-0030");
    // Refused are a leading hyphen, a blank, a second @, a line break, angle brackets, a missing
    // user, a missing host and bytes beyond ASCII.
    struct Case {
        const char* addr;
        bool ok;
    } cases[] = {
        {"user@example.test", true}, {"-oQ@example.test", false},    {"a b@example.test", false},
        {"a@b@c.test", false},       {"a@example.test\nC x", false}, {"<a@example.test>", false},
        {"@example.test", false},    {"user", false},                {"a@\x93\xfa.test", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mail_address_plain(c.addr), c.ok) << c.addr;
    // With the second argument true a bare name passes; without it the table refuses "user".
    EXPECT_TRUE(mail_address_plain("velk", true));
}

TEST(InetText, Rfc822HeaderEncodesAndCleans)
{
    Rfc822Fields f;
    f.received = "kavo";
    f.time = 0;
    f.from_addr = "alice@kavo.example.jp";
    f.handle = "Al (ice)";
    f.message_id = "1.2@kavo.example.jp";
    f.to = "bob@example.test\r\nBcc: evil@x.test";
    f.subject = sjis_nihon;
    const std::string h = rfc822_header(f);
    // The handle is plain ASCII, yet it is encoded: it stands in a comment, whose parentheses its
    // own would upset.
    EXPECT_NE(h.find("From: alice@kavo.example.jp\n\t(=?ISO-2022-JP?B?"), std::string::npos);
    EXPECT_NE(h.find("To: bob@example.testBcc: evil@x.test\n"), std::string::npos); // one line, no new header
    // The Base64 is that of the ISO-2022-JP string with its escapes, so the Shift-JIS subject was
    // converted first.
    EXPECT_NE(h.find("Subject: =?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=\n"), std::string::npos);
    EXPECT_NE(h.find("Mime-Version: 1.0\nContent-Type: text/plain; charset=iso-2022-jp\n"), std::string::npos);
    // Without MIME a handle with parentheses cannot be encoded and is left out; a plain one is
    // written as it is.
    f.mime = false;
    f.handle = "Al (ice)";
    const std::string plain = rfc822_header(f);
    EXPECT_NE(plain.find("From: alice@kavo.example.jp\nMessage-ID"), std::string::npos); // no comment
    EXPECT_EQ(plain.find("Mime-Version"), std::string::npos);
    f.handle = "Alice";
    EXPECT_NE(rfc822_header(f).find("From: alice@kavo.example.jp (Alice)\n"), std::string::npos);
}

// ---- SMTP dialogue ----

TEST(SmtpDialog, GoldenTranscript)
{
    // The text uses bare line feeds and has a line that starts with a dot: it must leave with CR
    // LF ends, the dot doubled, and a line with a single dot as the end mark.
    SmtpDialog d("kavo.example.jp", "alice@kavo.example.jp", "bob@example.test", "Subject: x\n\n.hidden\nline\n");
    std::string sent;
    sent += d.feed("220 mx ready\r\n");
    sent += d.feed("250-mx hello\r\n250 SIZE\r\n"); // multi-line reply
    sent += d.feed("250 ok\r\n");
    sent += d.feed("250 ok\r\n");
    sent += d.feed("354 go\r\n");
    // The text has gone out, but the mail counts as sent only with the 250 that follows.
    EXPECT_EQ(d.state(), SmtpDialog::State::running);
    sent += d.feed("250 queued\r\n");
    EXPECT_EQ(sent, "HELO kavo.example.jp\r\n"
                    "MAIL FROM:<alice@kavo.example.jp>\r\n"
                    "RCPT TO:<bob@example.test>\r\n"
                    "DATA\r\n"
                    "Subject: x\r\n\r\n..hidden\r\nline\r\n.\r\n"
                    "QUIT\r\n");
    EXPECT_EQ(d.state(), SmtpDialog::State::sent);
}

TEST(SmtpDialog, AnythingButTheExpectedReplyFails)
{
    // The replies answer the connection, HELO, MAIL and RCPT in turn, so the first case is refused
    // at the recipient and the last before any command. error() gives the server's line without
    // its line end, or a text of its own after a timeout.
    struct Case {
        std::vector<std::string> replies;
        bool timeout;
        std::string error;
    } cases[] = {
        {{"220 ok\r\n", "250 ok\r\n", "250 ok\r\n", "550 no such user\r\n"}, false, "550 no such user"},
        {{"220 ok\r\n", "451 try later\r\n"}, false, "451 try later"},
        {{"220 ok\r\n", "250 ok\r\n"}, true, "timeout (smtp)"},
        {{"554 go away\r\n"}, false, "554 go away"},
    };
    for (const Case& c : cases) {
        SmtpDialog d("d.test", "a@d.test", "b@e.test", "x\n");
        std::string last;
        for (const std::string& r : c.replies)
            last = d.feed(r);
        if (c.timeout)
            last = d.timeout();
        EXPECT_EQ(d.state(), SmtpDialog::State::failed) << c.error;
        EXPECT_EQ(d.error(), c.error);
        EXPECT_EQ(last, "QUIT\r\n") << c.error; // the session still ends with QUIT
    }
    SmtpDialog closed("d.test", "a@d.test", "b@e.test", "x\n");
    closed.feed("220 ok\r\n");
    closed.closed();
    EXPECT_EQ(closed.state(), SmtpDialog::State::failed);
}

// ---- POP3 dialogue ----

// Runs a fetch against scripted server replies; delivered messages collect.
struct PopRun {
    Pop3Dialog d{Pop3Dialog::Mode::fetch, "taro", "secret"};
    std::string sent;
    std::vector<std::string> got;
    // accept and end_session are the answers step() gives for a message: whether it was delivered,
    // and whether the session is to end after it.
    bool accept = true;
    bool end_session = false;
    void feed(std::string_view bytes, bool one_by_one = false)
    {
        // Byte by byte, line ends and the closing dot arrive split over several calls, so the
        // dialogue has to keep partial lines between them.
        if (one_by_one) {
            for (char c : bytes)
                step(std::string_view(&c, 1));
        } else {
            step(bytes);
        }
    }
    void step(std::string_view bytes)
    {
        sent += d.feed(bytes);
        // A loop and not an if: when more replies came in the same piece, delivered() can bring up
        // the next message from the bytes already held, with no further feed().
        while (d.state() == Pop3Dialog::State::message) {
            got.push_back(d.message());
            sent += d.delivered(accept, end_session);
        }
    }
};

// By index: 0 is the greeting, 1 and 2 answer USER and PASS, 3 and 4 together LIST, 5 UIDL, 6 and
// 7 RETR 1 and DELE 1, 8 and 9 RETR 2 and DELE 2, 10 QUIT. The failure tests below stop at such an
// index, so a reply put in or taken out shifts them.
const std::string pop_script[] = {
    "+ok POP3 ready\r\n", // lower case is accepted
    "+OK\r\n",
    "+OK\r\n",
    "+OK 2 messages\r\n1 120\r\n", // the list in two pieces
    "2 600\r\n.\r\n",
    "+OK\r\n1 a1\r\n2 a2\r\n.\r\n",
    "+OK\r\nSubject: one\r\n\r\n..x\r\n.\r\n",
    "+OK\r\n",
    "+OK\r\n" + std::string(600, 'a') + "\r\n.\r\n",
    "+OK\r\n",
    "+OK bye\r\n",
};

TEST(Pop3Dialog, GoldenFetchWholeOrByteByByte)
{
    // Reply by reply, byte by byte, and everything in one piece (replies
    // that arrive after a message wait until it is delivered).
    std::string all;
    for (const std::string& s : pop_script)
        all += s;
    // 0 feeds reply by reply, 1 byte by byte, 2 all at once; the three must give the same
    // transcript.
    for (int mode : {0, 1, 2}) {
        PopRun r;
        if (mode == 2)
            r.feed(all);
        else
            for (const std::string& s : pop_script)
                r.feed(s, mode == 1);
        EXPECT_EQ(r.d.state(), Pop3Dialog::State::done);
        EXPECT_EQ(r.sent, "USER taro\r\nPASS secret\r\nLIST\r\nUIDL\r\nRETR 1\r\nDELE 1\r\nRETR 2\r\nDELE 2\r\nQUIT\r\n");
        EXPECT_EQ(r.d.ids(), (std::vector<std::string>{"a1", "a2"}));
        EXPECT_EQ(r.d.deleted_ids(), r.d.ids());
        EXPECT_FALSE(r.d.more());
        EXPECT_EQ(r.d.count(), 2);
        ASSERT_EQ(r.got.size(), 2u);
        EXPECT_EQ(r.got[0], "Subject: one\n\n.x\n");
        // 600 characters do not fit a line of 511: the rest, 600 - 511 = 89, goes on in a line
        // that begins with a tab.
        EXPECT_EQ(r.got[1], std::string(511, 'a') + "\n\t" + std::string(89, 'a') + "\n");
    }
    EXPECT_EQ(Pop3Dialog::loggable("PASS secret\r\n"), "PASS ********");
    EXPECT_EQ(Pop3Dialog::loggable("USER taro\r\n"), "USER taro");
}

TEST(Pop3Dialog, FailuresKeepOrCommitTheMessages)
{
    {
        PopRun r; // wrong password: no QUIT, the server keeps everything
        r.feed("+OK\r\n");
        r.feed("+OK\r\n");
        r.feed("-ERR bad login\r\n");
        EXPECT_EQ(r.d.state(), Pop3Dialog::State::failed);
        EXPECT_EQ(r.d.error(), "-ERR bad login");
        EXPECT_EQ(r.sent.find("QUIT"), std::string::npos);
    }
    {
        PopRun r; // silent after PASS: a failure, never "accepted"
        r.feed("+OK\r\n");
        r.feed("+OK\r\n");
        EXPECT_EQ(r.d.timeout(), "");
        EXPECT_EQ(r.d.state(), Pop3Dialog::State::failed);
    }
    {
        PopRun r; // the second message cannot be delivered: the first stays deleted
        // Eight replies, up to the +OK for DELE 1; the next one brings message 2.
        for (int i = 0; i < 8; ++i)
            r.feed(pop_script[i]);
        // Set after the first message was taken, so just the second is turned down. QUIT is still
        // sent, which makes the server carry out the first deletion.
        r.accept = false;
        r.feed(pop_script[8]);
        EXPECT_EQ(r.d.state(), Pop3Dialog::State::failed);
        EXPECT_EQ(r.d.deleted(), 1);
        EXPECT_EQ(r.sent.substr(r.sent.size() - 6), "QUIT\r\n");
    }
    {
        PopRun r; // the server drops the line in the middle of a message
        // Six replies, up to the list of IDs, so RETR 1 is what the cut reply answers.
        for (int i = 0; i < 6; ++i)
            r.feed(pop_script[i]);
        r.feed("+OK\r\nSubject: cut");
        r.d.closed();
        EXPECT_EQ(r.d.state(), Pop3Dialog::State::failed);
        EXPECT_TRUE(r.got.empty());
    }
    {
        Pop3Dialog d(Pop3Dialog::Mode::fetch, "taro", "pw"); // an empty box
        std::string sent;
        for (const char* reply : {"+OK\r\n", "+OK\r\n", "+OK\r\n", "+OK 0 messages\r\n.\r\n"})
            sent += d.feed(reply);
        // With nothing to fetch, QUIT follows the list directly; its answer then ends the
        // dialogue.
        EXPECT_EQ(sent.substr(sent.size() - 6), "QUIT\r\n");
        d.feed("+OK\r\n");
        EXPECT_EQ(d.state(), Pop3Dialog::State::done);
        EXPECT_EQ(d.count(), 0);
    }
}

TEST(Pop3Dialog, UniqueIdsDecideWhatIsFetchedAndHowLongASessionRuns)
{
    // The replies up to the list, then UIDL's and those to RETR, DELE, QUIT.
    const std::string login[] = {"+OK\r\n", "+OK\r\n", "+OK\r\n", "+OK\r\n1 1\r\n2 2\r\n.\r\n"};
    const std::string retr = "+OK\r\nbody\r\n.\r\n";
    struct Case {
        const char* what;
        std::string uidl_reply;
        bool end_session; // the delivery asks for the session to end
        std::vector<std::string> replies;
        std::string commands;
        bool more;
    } cases[] = {
        {"a stored ID is deleted unfetched", "+OK\r\n1 old\r\n2 new\r\n.\r\n", false,
         {"+OK\r\n", retr, "+OK\r\n", "+OK\r\n"}, "UIDL\r\nDELE 1\r\nRETR 2\r\nDELE 2\r\nQUIT\r\n", false},
        {"no UIDL: QUIT after each DELE", "-ERR unknown command\r\n", false, {retr, "+OK\r\n", "+OK\r\n"},
         "UIDL\r\nRETR 1\r\nDELE 1\r\nQUIT\r\n", true},
        {"IDs that cannot serve count as none", "+OK\r\n1 same\r\n2 same\r\n.\r\n", false,
         {retr, "+OK\r\n", "+OK\r\n"}, "UIDL\r\nRETR 1\r\nDELE 1\r\nQUIT\r\n", true},
        {"a delivery that could not be recorded ends its session", "+OK\r\n1 a\r\n2 b\r\n.\r\n", true,
         {retr, "+OK\r\n", "+OK\r\n"}, "UIDL\r\nRETR 1\r\nDELE 1\r\nQUIT\r\n", true},
    };
    // In the first case ID "old" is known, so DELE 1 goes out without RETR 1, then message 2 is
    // fetched and deleted and nothing is left. The other three stop after message 1 of 2, which
    // leaves more() true.
    for (const Case& c : cases) {
        PopRun r;
        // The callback answers whether an ID is already stored. It is set by replacing the whole
        // dialogue, so this must come before the first reply is fed.
        r.d = Pop3Dialog(Pop3Dialog::Mode::fetch, "taro", "pw", [](const std::string& id) { return id == "old"; });
        r.end_session = c.end_session;
        for (const std::string& reply : login)
            r.feed(reply);
        r.feed(c.uidl_reply);
        for (const std::string& reply : c.replies)
            r.feed(reply);
        EXPECT_EQ(r.sent, "USER taro\r\nPASS pw\r\nLIST\r\n" + c.commands) << c.what;
        EXPECT_EQ(r.d.state(), Pop3Dialog::State::done) << c.what;
        EXPECT_EQ(r.d.more(), c.more) << c.what;
        // True as well where UIDL was refused or its IDs were unusable, so it does not mean that
        // the server gave IDs.
        EXPECT_TRUE(r.d.ids_known()) << c.what;
    }
    // IDs come back in message order, whatever the order of the lines, with the blanks around them
    // removed; one line that does not fit empties the whole result. The 71 characters are one more
    // than POP3 allows an ID, and the 20-digit number is too large even for 64 bits.
    struct Ids {
        std::string lines;
        int count;
        std::vector<std::string> ids;
    } parsed[] = {
        {"2 b\n1  a \n", 2, {"a", "b"}},
        {"1 a\n", 2, {}},               // message 2 has none
        {"1 a\n3 c\n2 b\n", 2, {}},     // no message 3
        {"1 a b\n", 1, {}},             // a blank inside
        {"1 " + std::string(71, 'x') + "\n", 1, {}},
        {"x a\n", 1, {}},
        {"99999999999999999999 a\n", 1, {}},
    };
    for (const Ids& p : parsed)
        EXPECT_EQ(pop3_parse_uidl(p.lines, p.count), p.ids) << p.lines;
}

// ---- Dispatch, reports and UUCP jobs ----

class InetMail : public InetFixture {
protected:
    // set_up() resets uucp_def to its defaults, so the UUCP settings have to come after it.
    void SetUp() override
    {
        // The tests address these users by serial: 1 is the network master, 2 alice, 3 bob, whose
        // handle contains "Admin" for the check of partial matches.
        set_up({make_user(1, "velk", "Master", 9), make_user(2, "alice", "Alice", 5),
                make_user(3, "bob", "Bobby Admin", 5)});
        uucp_def.uucp_mail = 1;
        uucp_def.uucp_domain = "kavo.example.jp";
        uucp_def.uucp_node = "kavo";
        uucp_def.uucp_mserv = "mailhost";
        uucp_def.uucp_spool = dir.path + "/spool";
        uucp_def.uucp_mime = 1;
    }
    int receive(std::string to, const std::string& msg) { return mail_receive_text(to, msg); }
    // Takes record n of the user's index and cuts its text by offset and length out of the file at
    // mail_idxpath().
    std::string box_text(int serial, int n)
    {
        INDEX r;
        EXPECT_EQ(mail_getindex(serial, n, r), 0);
        const std::string f = slurp(mail_idxpath(serial));
        return f.substr(static_cast<std::size_t>(r.text_offset), static_cast<std::size_t>(r.text_length));
    }
    std::string job(const std::string& name) { return slurp(uucp_def.uucp_spool + "/mailhost/" + name); }

    MessageTexts msgs;
    EnvVar pw{"KAVOBBS_ROOT_PASSWORD", "r00tpw"};
};

// Names of network hosts for the time of a test: the tables hold this host
// and the given (ID, name) pairs.
class NetworkHosts {
public:
    // saved_ is filled before the directory is changed. The hosts get indexes from 1 in the order
    // given, which leaves index 0 to this host.
    explicit NetworkHosts(std::initializer_list<std::pair<int32_t, const char*>> hosts)
        : saved_(sysareas[SYS_VELK])
    {
        fs::create_directory("velk");
        field_set(sysareas[SYS_VELK].directory, "velk");
        velk_tables_clear();
        velk_load();
        int16_t index = 1;
        for (const auto& [id, name] : hosts) {
            VLINK v{};
            v.index = index++;
            v.host_id = id;
            field_set(v.name, name);
            v.updated = v.changed = now();
            EXPECT_EQ(vlink_write(v), 0);
        }
    }
    ~NetworkHosts()
    {
        velk_tables_clear();
        sysareas[SYS_VELK] = saved_;
    }
    // A copy would clear the tables and put the area back when it is destroyed, even while the
    // first object is still in use.
    NetworkHosts(const NetworkHosts&) = delete;
    NetworkHosts& operator=(const NetworkHosts&) = delete;

private:
    BDATA saved_;
};

const std::string rmail_msg = "From sender@far.test Thu Dec 17 10:00:00 2026 remote from far\n"
                              "Return-Path: <other@far.test>\n"
                              "Reply-To: victim@third.test\n"
                              "From: Sender <sender@far.test>\n"
                              "Subject: =?ISO-2022-JP?B?GyRCRnxLXBsoQg==?=\n"
                              "Date: Wed, 16 Dec 2026 09:00:00 +0900\n"
                              "\n" +
                              jis_nihon + "\n";

TEST_F(InetMail, UucpMailIsDeliveredToALocalUser)
{
    ASSERT_EQ(receive("alice@kavo.example.jp", rmail_msg), 0);
    INDEX r;
    ASSERT_EQ(mail_getindex(2, 1, r), 0);
    EXPECT_EQ(r.origin_host, -1);
    EXPECT_EQ(r.author, 1);
    // The ID field holds nine characters, so the address is cut; the full one stands in the first
    // line of the text.
    EXPECT_EQ(field_view(r.author_id), "sender@fa");
    EXPECT_EQ(field_view(r.author_handle), "Sender");
    EXPECT_EQ(field_view(r.title), sjis_nihon);
    const std::string text = box_text(2, 1);
    EXPECT_EQ(text.rfind("From: sender@far.test\n", 0), 0u) << text;
    EXPECT_NE(text.find("Received: by kavo.example.jp "), std::string::npos);
    EXPECT_NE(text.find(sjis_nihon + "\r\n"), std::string::npos);
    // Bang paths: the host before the user names the host.
    ASSERT_EQ(receive("far!kavo.example.jp!bob", rmail_msg), 0);
    ASSERT_EQ(mail_getindex(3, 1, r), 0);
    // Special names reach the network master.
    ASSERT_EQ(receive("postmaster@kavo.example.jp", rmail_msg), 0);
    ASSERT_EQ(mail_getindex(1, 1, r), 0);
    EXPECT_EQ(field_view(r.title), sjis_nihon);
}

TEST_F(InetMail, UnknownUserBouncesToTheEnvelopeSenderOnly)
{
    // The result is 0 although there is no such user: the mail counts as handled, since a report
    // goes out instead.
    ASSERT_EQ(receive("nobody@kavo.example.jp", rmail_msg), 0);
    // A handle that merely contains the name is no match for outside mail.
    ASSERT_EQ(receive("admin@kavo.example.jp", rmail_msg), 0);
    EXPECT_FALSE(fs::exists(mail_idxpath(3)));
    // D.kavo001e is the execute file, with rmail as its command, and D.kavo001d the message; the
    // digits number the job. The C line takes its address from the UUCP envelope line.
    const std::string exe1 = job("D/D.kavo001e");
    EXPECT_EQ(exe1, "R velk@kavo.example.jp\nU velk kavo\nF D.kavo001r\nI D.kavo001r\nC rmail sender@far.test\n");
    EXPECT_EQ(job("C/C.mailhostC001"),
              "S D.kavo001d D.kavo001r velk - D.kavo001d 0666\nS D.kavo001e X.kavo001r velk - D.kavo001e 0666\n");
    const std::string data = job("D/D.kavo001d");
    EXPECT_NE(data.find("Subject: report mail\n"), std::string::npos);
    EXPECT_NE(data.find("To: sender@far.test\n"), std::string::npos);
    EXPECT_NE(data.find("no such user 'nobody'"), std::string::npos);
    EXPECT_EQ(data.find('\r'), std::string::npos); // LF line ends
    EXPECT_NE(job("D/D.kavo002e").find("C rmail sender@far.test\n"), std::string::npos);
    EXPECT_EQ(slurp(uucp_def.uucp_spool + "/mailhost/D/D.kavo001e").find("victim"), std::string::npos);
}

TEST_F(InetMail, NoReportWithoutASafeEnvelope)
{
    std::string noenv = rmail_msg;
    // find() gives the length of the first line, so just that line is swapped and its line end
    // stays; the header fields below still name addresses that a report must not fall back on.
    noenv.replace(0, noenv.find('\n'), "From <> Thu Dec 17");
    ASSERT_EQ(receive("nobody@kavo.example.jp", noenv), 0);
    std::string own = rmail_msg;
    own.replace(0, own.find('\n'), "From x@kavo.example.jp Thu Dec 17");
    ASSERT_EQ(receive("nobody@kavo.example.jp", own), 0);
    std::string injected = rmail_msg;
    // An address that starts with a hyphen would stand as an option on the rmail command line.
    injected.replace(0, injected.find('\n'), "From -oQ/tmp/x@far.test Thu");
    ASSERT_EQ(receive("nobody@kavo.example.jp", injected), 0);
    // One check serves the three mails: the first report written for any of them would have been
    // job 001.
    EXPECT_FALSE(fs::exists(uucp_def.uucp_spool + "/mailhost/C/C.mailhostC001"))
        << slurp(uucp_def.uucp_spool + "/mailhost/D/D.kavo001e");
    // Bad recipients are refused for good: the caller does not retry them.
    EXPECT_EQ(receive("a!b!c!averyveryverylonguser", rmail_msg), RECEIVE_REFUSED);
    // bob exists here, but the address names another host, so the mail is neither given to him nor
    // passed on.
    EXPECT_EQ(receive("bob@elsewhere.test", rmail_msg), RECEIVE_REFUSED);
}

TEST_F(InetMail, JobNumbersWrapAndSkipWaitingJobs)
{
    // 4093 is ffd in hexadecimal, so the next job is ffe. After it the count starts again at 000,
    // which is taken by the waiting file written below, and the job becomes 001; fff is not used.
    sysareas[SYS_UUCP].mnotes = 4093;
    fs::create_directories(uucp_def.uucp_spool + "/mailhost/C");
    std::ofstream(uucp_def.uucp_spool + "/mailhost/C/C.mailhostC000") << "waiting";
    MailBody body;
    body.text = "\r\nhello\r\n";
    for (const char* expect : {"ffe", "001"}) {
        INDEX rec;
        rec.time = 0x1234;
        field_set(rec.author_id, "alice");
        field_set(rec.author_handle, "Alice");
        field_set(rec.title, "hi");
        cur_task->mail_path[0] = '\0';
        ASSERT_EQ(mail_sendremote(body, "bob@example.test", {}, rec), 0);
        EXPECT_TRUE(fs::exists(uucp_def.uucp_spool + "/mailhost/C/C.mailhostC" + expect)) << expect;
    }
    // The counter keeps the number really used, not the one skipped.
    EXPECT_EQ(sysareas[SYS_UUCP].mnotes, 1);
    const std::string data = job("D/D.kavoffed");
    EXPECT_EQ(data.rfind("Received: by kavo\nDate: ", 0), 0u) << data;
    EXPECT_TRUE(std::regex_search(
        data, std::regex("\nFrom: alice@kavo\\.example\\.jp \\(Alice\\)\nMessage-ID: <1234\\.[0-9a-f]{16}\\.kavo@kavo\\.example\\.jp>\n")))
        << data;
    EXPECT_NE(data.find("X-Mailer: "), std::string::npos);
    // The body begins with its own empty line, which ends the header.
    EXPECT_NE(data.find("\n\nhello\n"), std::string::npos);
    // An address that would add arguments or lines to the job is refused.
    INDEX rec;
    field_set(rec.author_id, "alice");
    cur_task->mail_path[0] = '\0';
    EXPECT_EQ(mail_sendremote(body, "-oQ/tmp@example.test", {}, rec), 3);
    EXPECT_EQ(mail_sendremote(body, "a@example.test\nC rm", {}, rec), 3);
    // 002 would have been the next job, so its absence shows that neither refused address wrote
    // one.
    EXPECT_FALSE(fs::exists(uucp_def.uucp_spool + "/mailhost/C/C.mailhostC002"));
}

TEST_F(InetMail, GatewayRelaysOnlyForListedHosts)
{
    uucp_def.uucp_subdomain = 1;
    // A global hook, taken out again after the loop so that later tests do not meet it.
    uucp_mail_services.host_allowed = [](int32_t host) { return host == 5; };
    const NetworkHosts hosts{{5, "hosta"}};
    // The part after ">>" in path is the Internet address. Host 6 is not allowed to use the
    // gateway and fails although its address is well formed; the last path has no ">>" and so no
    // address. author 0 makes the second mail a report, sent by velk.
    struct Case {
        int32_t origin;
        int16_t author; // 0: a report
        const char* path;
        int result;
    } cases[] = {
        {5, 4, "From: hosta>>bob@example.test", 0},
        {5, 0, "From: hosta>>carol@example.test", 0},
        {6, 4, "From: hostb>>bob@example.test", DISPATCH_NO_UUCP},
        {5, 4, "From: hosta", DISPATCH_NO_ADDRESS},
    };
    for (const Case& c : cases) {
        MailBody body;
        body.composed = false;
        body.text = "written on hosta\r\nsecond line\r\n";
        INDEX rec;
        rec.origin_host = c.origin;
        rec.author = c.author;
        rec.time = 0x1234;
        field_set(rec.author_id, c.author != 0 ? "kenji" : "velk");
        field_set(rec.author_handle, "Kenji");
        field_set(rec.title, c.author != 0 ? "hi" : "report mail");
        WHEADER h;
        field_set(h.to_user, "#uucp");
        field_set(cur_task->mail_path, c.path);
        EXPECT_EQ(mail_dispatch(body, h, rec, "kenji@hosta", "kenji@hosta"), c.result) << c.path;
    }
    uucp_mail_services.host_allowed = nullptr;
    EXPECT_EQ(job("D/D.kavo001e"),
              "R kenji@hosta\nU velk kavo\nF D.kavo001r\nI D.kavo001r\nC rmail bob@example.test\n");
    // A mail of the network leaves with a header of its own, a report too.
    const std::string data = job("D/D.kavo001d");
    // regex_match covers the whole file, so an additional or missing header line fails. The name
    // hosta becomes a subdomain of this host's domain, as uucp_subdomain is set.
    EXPECT_TRUE(std::regex_match(data, std::regex("Received: by hosta!kavo\n"
                                                  "Date: [^\n]+ [+-][0-9]{4}\n"
                                                  "From: kenji@hosta\\.kavo\\.example\\.jp \\(Kenji\\)\n"
                                                  "Message-ID: <1234\\.[0-9a-f]{16}\\.hosta@hosta\\.kavo\\.example\\.jp>\n"
                                                  "To: bob@example\\.test\n"
                                                  "Subject: hi\n"
                                                  "Mime-Version: 1\\.0\n"
                                                  "Content-Type: text/plain; charset=iso-2022-jp\n"
                                                  "X-Mailer: [^\n]+\n"
                                                  "\n"
                                                  "written on hosta\nsecond line\n")))
        << data;
    const std::string report = job("D/D.kavo002d");
    EXPECT_NE(report.find("\nTo: carol@example.test\nSubject: report mail\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\n\nwritten on hosta\n"), std::string::npos) << report;
    // The two refused cases wrote no job, so the numbers end at 002.
    EXPECT_FALSE(fs::exists(uucp_def.uucp_spool + "/mailhost/C/C.mailhostC003"));
    // A mail from the Internet that is passed on keeps its own header.
    MailBody inet;
    inet.composed = false;
    inet.text = "From: far@example.test\r\nSubject: own\r\n\r\nbody\r\n";
    INDEX rec;
    rec.origin_host = -1;
    rec.author = 1;
    field_set(rec.author_id, "far@examp");
    cur_task->mail_path[0] = '\0';
    ASSERT_EQ(mail_sendremote(inet, "away@example.test", "far@example.test", rec), 0);
    // Equality over the whole file: nothing is put in front, no Received line either, and just the
    // line ends change.
    EXPECT_EQ(job("D/D.kavo003d"), "From: far@example.test\nSubject: own\n\nbody\n");
}

} // namespace
} // namespace kavo
