// The POP3 client dialogue engine and its multi-line reply reader.
#include "network/internet/pop3_dialog.h"

#include "core/text/ascii.h"
#include "core/text/text_util.h"

#include <algorithm>
#include <string>

namespace kavo {

namespace {

// Longest line that goes into text_: the TAB of a continuation counts, the LF does not.
constexpr std::size_t line_max = 511;
// A reply line longer than this is taken in pieces.
constexpr std::size_t buffer_max = 4095;

bool ok_line(std::string_view line)
{
    return line.size() >= 3 && equal_nocase(line.substr(0, 3), "+OK");
}

bool err_line(std::string_view line)
{
    return line.size() >= 4 && equal_nocase(line.substr(0, 4), "-ERR");
}

} // namespace

// Takes the bytes gathered in pending_ as one line, CR dropped, and says whether the reply goes
// on. The first line is the status: -ERR ends the reply at once, +OK is kept out of text_, and a
// first line that is neither is kept as status and also handled as data.
Pop3MultiLine::Result Pop3MultiLine::line_done()
{
    std::string line = std::move(pending_);
    pending_.clear();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (!have_status_) {
        have_status_ = true;
        status_ = line;
        if (err_line(line))
            return Result::error;
        if (ok_line(line))
            return Result::more;
    }
    // The end test runs before the dot is removed: a data line "." arrives as "..", and once
    // shortened it would look like the end.
    if (line == "." || line.rfind("0 messages (0 octets)", 0) == 0)
        return Result::end;
    std::string_view v = line;
    if (v.size() >= 2 && v[0] == '.' && v[1] == '.')
        v.remove_prefix(1);
    // A long line goes on as a new line that starts with a TAB.
    std::string cont;
    while (v.size() > line_max) {
        text_.append(v.substr(0, line_max));
        text_.push_back('\n');
        ++lines_;
        // A line of 1100 bytes becomes 511, then TAB + 510, then TAB + 79, and lines_ grows by 3.
        // From the second round on v looks into cont, so the remainder is copied into a new string
        // before cont is replaced.
        cont = "\t" + std::string(v.substr(line_max));
        v = cont;
    }
    text_.append(v);
    text_.push_back('\n');
    ++lines_;
    return Result::more;
}

// Can be fed in pieces of any size, since an unfinished line stays in pending_ between calls. When
// the reply ends, rest is what follows it in the same bytes and belongs to the next reply;
// otherwise it is empty.
Pop3MultiLine::Result Pop3MultiLine::feed(std::string_view bytes, std::string_view& rest)
{
    while (!bytes.empty()) {
        const char c = bytes.front();
        bytes.remove_prefix(1);
        if (c != '\n') {
            pending_.push_back(c);
            if (pending_.size() < buffer_max)
                continue;
        }
        const Result r = line_done();
        if (r != Result::more) {
            rest = bytes;
            return r;
        }
    }
    rest = {};
    return Result::more;
}

// All or nothing: ids[n - 1] is the ID of message n, or the whole result is empty when a line is
// malformed or a number is missing or repeated. The caller takes an empty result as having no IDs.
std::vector<std::string> pop3_parse_uidl(std::string_view lines, int count)
{
    constexpr std::size_t id_max = 70;
    std::vector<std::string> ids(static_cast<std::size_t>(std::max(count, 0)));
    while (!lines.empty()) {
        const std::string_view line = take_line(lines);
        const std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos)
            return {};
        long n = 0;
        for (char c : line.substr(0, blank)) {
            // Testing n before each further digit keeps a long run of digits from overflowing it.
            if (c < '0' || c > '9' || n > count)
                return {};
            n = n * 10 + (c - '0');
        }
        std::string_view id = line.substr(blank + 1);
        while (!id.empty() && (id.front() == ' ' || id.front() == '\t'))
            id.remove_prefix(1);
        while (!id.empty() && (id.back() == ' ' || id.back() == '\t'))
            id.remove_suffix(1);
        if (n < 1 || n > count || id.empty() || id.size() > id_max || !ids[static_cast<std::size_t>(n - 1)].empty())
            return {};
        for (char c : id)
            if (c < 0x21 || c > 0x7E)
                return {};
        ids[static_cast<std::size_t>(n - 1)] = std::string(id);
    }
    std::vector<std::string> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    // Sorting brings an unfilled slot to the front and equal IDs side by side. With count 3 and
    // lines for 1 and 3 only, slot 2 is empty and the list is refused.
    if (!sorted.empty() && (sorted.front().empty() || std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()))
        return {};
    return ids;
}

Pop3Dialog::Pop3Dialog(Mode mode, std::string user, std::string password, StoredTest stored)
    : mode_(mode), user_(std::move(user)), password_(std::move(password)), stored_(std::move(stored))
{
}

// The form of a command for a log: the password is masked, the line end cut off.
std::string Pop3Dialog::loggable(std::string_view command)
{
    if (command.size() >= 5 && equal_nocase(command.substr(0, 5), "PASS "))
        return "PASS ********";
    std::string out(command);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

std::string Pop3Dialog::id() const
{
    if (!has_ids_ || current_ < 1 || current_ > static_cast<int>(ids_.size()))
        return {};
    return ids_[static_cast<std::size_t>(current_ - 1)];
}

// Ends the dialogue with an error and returns the last command to send, if one is due. commit is
// worked out before step_ is overwritten, so a failure after QUIT does not send a second one.
std::string Pop3Dialog::fail(std::string why)
{
    error_ = std::move(why);
    state_ = State::failed;
    const bool commit = deleted_ > 0 && step_ != Step::quit && step_ != Step::done;
    step_ = Step::done;
    // Without a QUIT the server keeps every message; after a DELE it is
    // sent, so that what was delivered is not fetched again.
    return commit ? std::string("QUIT\r\n") : std::string{};
}

std::string Pop3Dialog::quit()
{
    step_ = Step::quit;
    return "QUIT\r\n";
}

// Moves on to the next message, numbered from 1, or quits after the last. A message whose ID the
// stored_ test knows is deleted without being fetched.
std::string Pop3Dialog::next_message()
{
    if (current_ >= count_)
        return quit();
    ++current_;
    if (has_ids_ && stored_ && stored_(id())) {
        step_ = Step::dele; // stored in an earlier session whose deletions did not last
        return "DELE " + std::to_string(current_) + "\r\n";
    }
    retr_ = Pop3MultiLine{};
    step_ = Step::retr;
    return "RETR " + std::to_string(current_) + "\r\n";
}

// LIST gives one line for each message, so the line count is the number of messages.
std::string Pop3Dialog::after_list()
{
    count_ = list_.lines();
    listed_ = true;
    if (mode_ == Mode::list || count_ == 0)
        return quit();
    uidl_ = Pop3MultiLine{};
    step_ = Step::uidl;
    return "UIDL\r\n";
}

// A refused or unusable UIDL is no failure: the session goes on without IDs, and after_dele then
// quits after each deletion.
std::string Pop3Dialog::after_uidl(bool answered)
{
    ids_known_ = true;
    if (answered)
        ids_ = pop3_parse_uidl(uidl_.text(), count_);
    has_ids_ = !ids_.empty();
    return next_message();
}

// Runs when the server has confirmed a DELE; only then does the message count as deleted.
std::string Pop3Dialog::after_dele()
{
    ++deleted_;
    if (has_ids_)
        deleted_ids_.push_back(id());
    // Without IDs nothing tells a stored message from a new one once a
    // deletion is lost with the line: each one is made to last at once.
    if (!has_ids_ || end_session_) {
        // Tells that messages are left for another session: with 3 messages and the first just
        // deleted, more_ is true.
        more_ = current_ < count_;
        return quit();
    }
    return next_message();
}

// Handles the one-line replies: each +OK moves the dialogue one step on and returns the next
// command, while -ERR fails it at any step.
std::string Pop3Dialog::on_line(std::string_view line)
{
    if (err_line(line))
        return fail(std::string(line));
    if (!ok_line(line))
        return {}; // not a reply line the dialogue waits for
    switch (step_) {
    case Step::greeting: step_ = Step::user; return "USER " + user_ + "\r\n";
    case Step::user: step_ = Step::pass; return "PASS " + password_ + "\r\n";
    case Step::pass:
        step_ = Step::list;
        list_ = Pop3MultiLine{};
        return "LIST\r\n";
    case Step::dele: return after_dele();
    case Step::quit:
        step_ = Step::done;
        state_ = State::done;
        return {};
    default: return {};
    }
}

std::string Pop3Dialog::on_reply_end(Pop3MultiLine::Result r)
{
    switch (step_) {
    case Step::list:
        return r == Pop3MultiLine::Result::error ? fail(list_.status()) : after_list();
    case Step::uidl: return after_uidl(r != Pop3MultiLine::Result::error);
    default: // Step::retr
        if (r == Pop3MultiLine::Result::error)
            return fail(retr_.status());
        state_ = State::message;
        return {};
    }
}

// Returns the commands to send in answer to the bytes. Bytes are taken only while the state is
// running, so a fetched message must be settled with delivered() before more are fed.
std::string Pop3Dialog::feed(std::string_view bytes)
{
    std::string out;
    while (!bytes.empty() && state_ == State::running) {
        if (step_ == Step::list || step_ == Step::uidl || step_ == Step::retr) {
            Pop3MultiLine& m = step_ == Step::list ? list_ : step_ == Step::uidl ? uidl_ : retr_;
            std::string_view rest;
            const auto r = m.feed(bytes, rest);
            bytes = rest;
            if (r != Pop3MultiLine::Result::more)
                out += on_reply_end(r);
            if (state_ == State::message) {
                held_ = std::string(bytes); // what came after waits for delivered()
                return out;
            }
            continue;
        }
        const char c = bytes.front();
        bytes.remove_prefix(1);
        if (c != '\n') {
            // Unlike in a multi-line reply, the excess of an overlong line is dropped.
            if (pending_.size() < buffer_max)
                pending_.push_back(c);
            continue;
        }
        std::string line = std::move(pending_);
        pending_.clear();
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out += on_line(line);
    }
    return out;
}

// Only a message reported as delivered gets its DELE; after a failure it stays on the server, and
// QUIT is sent just for earlier deletions.
std::string Pop3Dialog::delivered(bool ok, bool end_session)
{
    if (state_ != State::message)
        return {};
    state_ = State::running;
    if (!ok)
        return fail("delivery failed");
    end_session_ = end_session;
    step_ = Step::dele;
    std::string out = "DELE " + std::to_string(current_) + "\r\n";
    // Moved to a local first: feed reads from it and may fill held_ again with the next message.
    const std::string held = std::move(held_);
    held_.clear();
    return out + feed(held);
}

std::string Pop3Dialog::timeout()
{
    // A list session deletes nothing, so a missing answer to QUIT loses nothing. In the other mode
    // it is a failure, as the deletions are unconfirmed.
    if (step_ == Step::quit && mode_ == Mode::list) {
        state_ = State::done;
        return {};
    }
    const bool reply = step_ == Step::list || step_ == Step::uidl || step_ == Step::retr;
    return fail(reply ? "timeout (popretrieve)" : "timeout (popcommand)");
}

// The QUIT that fail may return is dropped, the line being gone. A message still waiting for
// delivered() is left as it is.
void Pop3Dialog::closed()
{
    if (state_ == State::running)
        fail("connection closed (pop3)");
}

} // namespace kavo
