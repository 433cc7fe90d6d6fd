// The POP3 client dialogue as a pure engine: reply bytes, time-outs and the
// outcome of each delivery in; commands, fetched messages and the outcome
// out. Fetch: log in, LIST, UIDL, then for each message RETR, hand it over
// and DELE, QUIT. A message whose unique ID the caller already stored is
// deleted without RETR. A server without UIDL gets a QUIT after each DELE,
// so that no deletion waits on a line that may drop; the caller then opens
// another session for the rest (more()). List: log in, LIST, QUIT. Only
// "+OK" lets a step pass (an -ERR to UIDL only means "no IDs"); "-ERR", a
// time-out or a closed connection fails the dialogue. A failure after a
// message was deleted still sends QUIT, so what was delivered is not
// fetched again.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kavo {

// The multi-line reply reader: complete lines from bytes fed in pieces.
// Stored lines lose their CR LF, a line of more than 511 characters goes
// on as a new line whose first character becomes a TAB, and a leading ".."
// loses one period. The status line is not stored; a line "." (or one that
// starts "0 messages (0 octets)") ends the reply.
class Pop3MultiLine {
public:
    enum class Result { more, end, error };
    Result feed(std::string_view bytes, std::string_view& rest);
    // The stored lines, each ended by "\n".
    const std::string& text() const { return text_; }
    int lines() const { return lines_; }
    const std::string& status() const { return status_; }

private:
    Result line_done();
    std::string text_, pending_, status_;
    bool have_status_ = false;
    int lines_ = 0;
};

class Pop3Dialog {
public:
    enum class Mode { fetch, list };
    enum class State { running, message, done, failed };

    // stored: whether a message of this unique ID was stored before (then
    // it is deleted without being fetched again); none: no message was.
    using StoredTest = std::function<bool(const std::string& id)>;

    Pop3Dialog(Mode mode, std::string user, std::string password, StoredTest stored = {});

    // Feeds reply bytes; returns the bytes to send now.
    std::string feed(std::string_view bytes);
    // No data within the wait, or the connection closed: the dialogue fails.
    std::string timeout();
    void closed();
    // After State::message: whether the message was delivered (or found
    // stored before); end_session: QUIT right after its DELE, the rest of
    // the messages waiting for another session (more()).
    std::string delivered(bool ok, bool end_session = false);

    State state() const { return state_; }
    const std::string& error() const { return error_; }
    // State::message: the fetched message (lines ended by "\n").
    const std::string& message() const { return retr_.text(); }
    // Mode::list: the list lines; the count of messages on the server.
    const std::string& list_text() const { return list_.text(); }
    int count() const { return count_; }
    int deleted() const { return deleted_; }

    // The server's message list arrived (count() holds).
    bool listed() const { return listed_; }
    // UIDL was answered: with the IDs of every listed message (has_ids),
    // or without (the server has no UIDL, or gave IDs that cannot serve).
    bool ids_known() const { return ids_known_; }
    bool has_ids() const { return has_ids_; }
    // Message n's unique ID at index n - 1 (has_ids only).
    const std::vector<std::string>& ids() const { return ids_; }
    // The unique ID of the message at hand; empty without IDs.
    std::string id() const;
    // The IDs of the messages deleted in this session (has_ids only).
    const std::vector<std::string>& deleted_ids() const { return deleted_ids_; }
    // Done, and messages are left for another session.
    bool more() const { return more_; }

    // A command line as it may be written to a log: the password masked.
    static std::string loggable(std::string_view command);

private:
    enum class Step { greeting, user, pass, list, uidl, retr, dele, quit, done };
    std::string on_line(std::string_view line);
    std::string on_reply_end(Pop3MultiLine::Result r);
    std::string after_list();
    std::string after_uidl(bool answered);
    std::string next_message();
    std::string after_dele();
    std::string fail(std::string why);
    std::string quit();

    Mode mode_;
    Step step_ = Step::greeting;
    State state_ = State::running;
    std::string user_, password_, error_, pending_, held_;
    StoredTest stored_;
    Pop3MultiLine list_, uidl_, retr_;
    int count_ = 0, current_ = 0, deleted_ = 0;
    bool listed_ = false, ids_known_ = false, has_ids_ = false;
    bool end_session_ = false, more_ = false;
    std::vector<std::string> ids_, deleted_ids_;
};

// The unique IDs of a UIDL reply's lines ("n id"), message n's at index
// n - 1, for messages 1..count. Empty when a message has none, an ID is
// not 1-70 printable characters, or two messages share one.
std::vector<std::string> pop3_parse_uidl(std::string_view lines, int count);

} // namespace kavo
