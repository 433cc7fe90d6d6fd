// The unique IDs of POP mail stored here that the POP3 server may still
// hold: its DELEs last only once a session ends with QUIT, so a line that
// drops after a message was stored leaves it on the server. One file a user,
// "uidl%04d.dat" in the POP area's directory (owner-only, rewritten whole),
// names the account it belongs to and each ID's state: being stored (the
// outcome unknown if the host died meanwhile) or stored. An ID is forgotten
// once the server no longer lists it.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace kavo {

enum class PopIdState { none, pending, stored };

struct PopIdList {
    std::string account; // the user's ID, the server and the POP account
    std::map<std::string, PopIdState> ids;
};

// The file's text (LF line ends): "uidl <account>", then "P <id>" for an
// ID being stored and "S <id>" for one stored.
std::string pop_ids_encode(const PopIdList& list);
// The list of a file's text. Lines that are no entry (a missing first line
// too) are dropped and counted in damaged; every whole entry is kept.
PopIdList pop_ids_decode(std::string_view text, int& damaged);

// The ID of a message of a server without UIDL, from its text.
std::string pop_message_fingerprint(std::string_view message);

// The file of one user's POP account.
class PopIds {
public:
    // account: what names the account (a file of another account holds
    // nothing for this one).
    PopIds(int serial, std::string account);
    // Reads the file (none yet: empty). False when it is there but cannot be
    // read (reported): nothing may then be fetched.
    bool load();
    PopIdState state(const std::string& id) const;
    // Writes the change through to the file. False when that failed
    // (reported); the file keeps what it held.
    bool set(const std::string& id, PopIdState state);
    // Forgets every ID that keep does not hold.
    bool keep_only(const std::set<std::string>& keep);

private:
    bool read(PopIdList& out) const;
    template <typename Change>
    bool update(Change change);

    std::string path_, account_;
    std::map<std::string, PopIdState> ids_;
};

} // namespace kavo
