// The POP3 client dialogue as a pure engine: reply bytes, time-outs and the
// outcome of each delivery in; commands, fetched messages and the outcome
// out. Fetch: log in, LIST, then RETR, hand the message over and DELE each
// one, QUIT. List: log in, LIST, QUIT. Only "+OK" lets a step pass; "-ERR",
// a time-out or a closed connection fails the dialogue. A failure after a
// message was deleted still sends QUIT, so what was delivered is not
// fetched again.
#pragma once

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

    Pop3Dialog(Mode mode, std::string user, std::string password);

    // Feeds reply bytes; returns the bytes to send now.
    std::string feed(std::string_view bytes);
    // No data within the wait, or the connection closed: the dialogue fails.
    std::string timeout();
    void closed();
    // After State::message: whether the message was delivered.
    std::string delivered(bool ok);

    State state() const { return state_; }
    const std::string& error() const { return error_; }
    // State::message: the fetched message (lines ended by "\n").
    const std::string& message() const { return retr_.text(); }
    // Mode::list: the list lines; the count of messages on the server.
    const std::string& list_text() const { return list_.text(); }
    int count() const { return count_; }
    int deleted() const { return deleted_; }

    // A command line as it may be written to a log: the password masked.
    static std::string loggable(std::string_view command);

private:
    enum class Step { greeting, user, pass, list, retr, dele, quit, done };
    std::string on_line(std::string_view line);
    std::string after_list();
    std::string next_message();
    std::string fail(std::string why);
    std::string quit();

    Mode mode_;
    Step step_ = Step::greeting;
    State state_ = State::running;
    std::string user_, password_, error_, pending_, held_;
    Pop3MultiLine list_, retr_;
    int count_ = 0, current_ = 0, deleted_ = 0;
};

} // namespace kavo
