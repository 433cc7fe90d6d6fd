// The POP3 fetch against a server of the test that drops the line where it
// is told to: every mail is stored once, with UIDL and without, also after
// a host that died between storing a mail and recording it; and the file of
// stored IDs.
#include "tests/network/internet/inet_fixture.h"

#include "core/text/fixed_str.h"
#include "network/internet/inet_message.h"
#include "network/internet/inet_receive.h"
#include "network/internet/pop_client.h"
#include "network/internet/pop_ids.h"
#include "network/mail/mail_frame.h"
#include "network/mail/mailbox.h"
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace kavo {
namespace {

using namespace kavo::test;

// A POP3 server: DELE marks a message, QUIT makes the marks last, and a
// line that drops before QUIT loses them, as real servers do. The line
// drops when the command numbered cut arrives (counted from cut_at).
class FakePop3 {
public:
    explicit FakePop3(bool uidl) : uidl_(uidl), listener_(tcp_listen("127.0.0.1", 0)), thread_([this] { run(); }) {}
    ~FakePop3()
    {
        stop_ = true;
        thread_.join();
    }
    FakePop3(const FakePop3&) = delete;
    FakePop3& operator=(const FakePop3&) = delete;

    int port() const { return tcp_local_port(listener_); }
    void put(std::string id, std::string text)
    {
        std::lock_guard hold(m_);
        messages_.push_back({std::move(id), std::move(text)});
    }
    std::size_t held() const
    {
        std::lock_guard hold(m_);
        return messages_.size();
    }
    void cut_at(int k)
    {
        std::lock_guard hold(m_);
        cut_ = k;
        commands_ = 0;
    }
    int commands() const
    {
        std::lock_guard hold(m_);
        return commands_;
    }

private:
    struct Message {
        std::string id, text;
    };

    void run()
    {
        while (!stop_)
            if (Socket c = tcp_accept(listener_, nullptr, 50); c)
                session(c);
    }

    static void send(const Socket& c, const std::string& text)
    {
        tcp_send_all(c, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 5000);
    }

    void session(const Socket& c)
    {
        send(c, "+OK ready\r\n");
        std::vector<bool> marked(held());
        std::string in;
        std::array<uint8_t, 512> buf{};
        while (!stop_) {
            const int n = tcp_recv(c, buf, 50);
            if (n == net_none)
                continue;
            if (n < 0)
                return;
            in.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
            for (std::size_t lf; (lf = in.find("\r\n")) != std::string::npos;) {
                const std::string cmd = in.substr(0, lf);
                in.erase(0, lf + 2);
                std::lock_guard hold(m_);
                if (++commands_ == cut_)
                    return; // the line drops: nothing marked is deleted
                send(c, answer(cmd, marked));
                if (cmd == "QUIT")
                    return;
            }
        }
    }

    // The reply to one command.
    std::string answer(const std::string& cmd, std::vector<bool>& marked)
    {
        const bool numbered = cmd.starts_with("RETR ") || cmd.starts_with("DELE ");
        const std::size_t i = numbered ? std::stoul(cmd.substr(5)) - 1 : 0;
        if (cmd == "LIST" || (cmd == "UIDL" && uidl_)) {
            std::string r = "+OK\r\n";
            for (std::size_t k = 0; k < messages_.size(); ++k)
                r += std::to_string(k + 1) + " " +
                     (cmd == "LIST" ? std::to_string(messages_[k].text.size()) : messages_[k].id) + "\r\n";
            return r + ".\r\n";
        }
        if (cmd.starts_with("RETR "))
            return "+OK\r\n" + messages_.at(i).text + ".\r\n";
        if (cmd.starts_with("DELE ")) {
            marked.at(i) = true;
            return "+OK\r\n";
        }
        if (cmd == "QUIT") {
            for (std::size_t k = marked.size(); k-- > 0;)
                if (marked[k])
                    messages_.erase(messages_.begin() + static_cast<std::ptrdiff_t>(k));
            return "+OK bye\r\n";
        }
        return cmd == "UIDL" ? "-ERR no such command\r\n" : "+OK\r\n";
    }

    const bool uidl_;
    Socket listener_;
    mutable std::mutex m_;
    std::vector<Message> messages_;
    int cut_ = 0, commands_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class PopFetch : public InetFixture {
protected:
    void SetUp() override
    {
        USER alice = make_user(2, "alice", "Alice", 5);
        alice.pop_active = 1;
        field_set(alice.pop_account, "taro");
        field_set(alice.pop_password, "secret");
        set_up({make_user(1, "velk", "Master", 9), alice});
        pop_def.pop_mail = 1;
        pop_def.pop_domain = "kavo.example.jp";
        pop_def.pop_popserver = "127.0.0.1";
        pop_def.pop_wait = 5;
    }
    // How many mails of alice's box carry this title.
    static int stored(std::string_view title)
    {
        int n = 0;
        if (!fs::exists(mail_idxpath(2)))
            return 0;
        for (int32_t k = 1; k <= mail_slots; ++k) {
            INDEX r;
            if (mail_getindex(2, k, r) == 0 && !index_slot_unused(r) && field_view(r.title) == title)
                ++n;
        }
        return n;
    }
    static std::string mail(std::string_view subject) { return "Subject: " + std::string(subject) + "\r\n\r\nbody\r\n"; }
    // The error log and the POP log, for failure messages.
    static std::string logs()
    {
        std::string out = slurp("errors/errors.txt");
        for (const auto& e : fs::directory_iterator("pop"))
            if (e.path().filename().string().starts_with("plog"))
                out += slurp(e.path());
        return out;
    }
    std::string ids_file() const { return "pop/uidl0002.dat"; }
    std::string account(int port) const { return "alice 127.0.0.1:" + std::to_string(port) + " taro"; }
};

TEST_F(PopFetch, ALineCutAtEveryCommandStoresEachMailOnce)
{
    for (const bool uidl : {true, false}) {
        SCOPED_TRACE(uidl ? "with UIDL" : "without UIDL");
        FakePop3 server(uidl);
        pop_def.pop_popport = server.port();
        // The commands of a whole fetch of two mails.
        const std::string tag = uidl ? "u" : "n";
        server.put(tag + "0a", mail(tag + "0a"));
        server.put(tag + "0b", mail(tag + "0b"));
        server.cut_at(0);
        ASSERT_EQ(pop_getmail(), 0) << logs();
        const int commands = server.commands();
        EXPECT_EQ(commands, uidl ? 9 : 14);
        for (int k = 1; k <= commands; ++k) {
            const std::string a = tag + std::to_string(k) + "a", b = tag + std::to_string(k) + "b";
            server.put(a, mail(a));
            server.put(b, mail(b));
            server.cut_at(k);
            EXPECT_EQ(pop_getmail(), 1) << k;
            server.cut_at(0);
            EXPECT_EQ(pop_getmail(), 0) << k << logs();
            EXPECT_EQ(server.held(), 0u) << k;
            EXPECT_EQ(stored(a), 1) << "cut at command " << k;
            EXPECT_EQ(stored(b), 1) << "cut at command " << k;
        }
        // Every ID is forgotten once the server has let its message go.
        EXPECT_EQ(pop_ids_encode(PopIdList{account(server.port()), {}}), slurp(ids_file()));
    }
}

TEST_F(PopFetch, AMailStoredJustBeforeTheHostDiedIsNotStoredAgain)
{
    // The host died after storing a mail and before recording its ID as
    // stored: the ID is still marked as being stored, and the box (or its
    // overflow spool) tells whether the mail went in.
    enum Where { nowhere, box, spool };
    for (const bool uidl : {true, false})
        for (const Where where : {nowhere, box, spool}) {
            const std::string subject = std::string(uidl ? "u" : "n") + std::to_string(where);
            SCOPED_TRACE(subject);
            FakePop3 server(uidl);
            pop_def.pop_popport = server.port();
            server.put("id-" + subject, mail(subject));
            const std::string fetched = "Subject: " + subject + "\n\nbody\n"; // as the fetch reads it
            const std::string id = uidl ? "id-" + subject : pop_message_fingerprint(fetched);
            std::ofstream(ids_file(), std::ios::trunc) << "uidl " << account(server.port()) << "\nP " << id << "\n";
            std::string to = "alice";
            if (where == box) {
                ASSERT_EQ(mail_receive_text(to, fetched), 0);
            }
            if (where == spool) {
                INDEX rec;
                rec.origin_host = -1;
                field_set(rec.title, subject);
                const std::string text = "From: x@far.test\r\n" + inet_decode(fetched, false).text;
                rec.text_length = static_cast<int32_t>(text.size());
                std::ofstream(mail_splpath(2), std::ios::binary) << mail_frame_encode(WHEADER{}, "", rec, text);
            }
            EXPECT_EQ(pop_getmail(), 0) << logs();
            EXPECT_EQ(stored(subject), where == box ? 1 : where == spool ? 0 : 1);
            EXPECT_EQ(server.held(), 0u);
            fs::remove(mail_splpath(2));
        }
}

TEST_F(PopFetch, TheFileOfStoredIdsIsTheAccountsOwnAndForgetsWhatTheServerLetGo)
{
    FakePop3 server(true);
    pop_def.pop_popport = server.port();
    const std::string own = "uidl " + account(server.port()) + "\n";
    struct Case {
        const char* what;
        std::string file;
        int stored; // times the mail "kept" is stored by the fetch
        const char* notice;
    } cases[] = {
        {"stored before", own + "S kept\nS gone\n", 0, ""},
        {"damaged lines", own + "S kept\r\ngarbage\nS \nX kept\n", 0, "damaged lines left out (3)"},
        {"no first line", "S kept\n", 0, "damaged lines left out (1)"},
        {"another account's", "uidl alice 127.0.0.1:1 taro\nS kept\n", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.put("kept", mail(c.what));
        std::ofstream(ids_file(), std::ios::trunc) << c.file;
        fs::remove("errors/errors.txt");
        EXPECT_EQ(pop_getmail(), 0) << logs();
        EXPECT_EQ(stored(c.what), c.stored);
        EXPECT_EQ(server.held(), 0u);
        EXPECT_NE(logs().find(c.notice), std::string::npos) << logs();
        // Nothing the server let go stays; the file is the owner's alone.
        EXPECT_EQ(slurp(ids_file()), own);
        EXPECT_EQ(fs::status(ids_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
}

} // namespace
} // namespace kavo
