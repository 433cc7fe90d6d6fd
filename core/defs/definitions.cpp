// The site's words and texts: readers of command.def, message.def, alias.def
// and country.def into the tables the host looks its words up in.
#include "core/defs/definitions.h"

#include "core/defs/config_reader.h"
#include "core/defs/keyword_reader.h"
#include "core/defs/message_numbers.h"
#include "core/text/ascii.h"
#include "core/text/fixed_str.h"

namespace kavo {

// The position in this array is the command code: "exit" is 1 and "profileit" is 15, so inserting
// or moving a name renumbers the codes after it. Leaving out a name still compiles, since the
// array fills up with empty entries at its end, and parse_command_def would then treat those codes
// as unnamed ones.
const std::array<std::string_view, command_count> command_names = {
    "",        "exit",     "help",     "what",     "readit",  "writeit",   "binmail",  "postmail",
    "readmail", "listit",  "change",   "add",      "quit",    "killit",    "",         "profileit",
    "mailit",  "fastread", "read",     "down",     "summary", "handle",    "passwd",   "contime",
    "time",    "check",    "ver",      "log",      "reset",   "find",      "su",       "edit",
    "files",   "topic",    "mem",      "move",     "shut",    "type",      "pushd",    "popd",
    "echo",    "batch",    "who",      "memo",     "seqset",  "signature", "shutdown", "open",
    "call",    "answer",   "voice",    "",
};

// The named numbers follow this table: its last key is the last of them.
static_assert(msg_handlecut == message_count - 1);

// The position is the message number, and the named msg_ constants must stay in step with it. The
// assertion above compares just the last constant with the count, so two keys swapped in the
// middle would go unnoticed and exchange their texts.
const std::array<std::string_view, message_count> message_keys = {
    "stlast", "sttotal", "stmember", "stnext", "stmem", "stdisk", "delete", "notdeleted",
    "deleted", "cantdel", "mn_notyours", "bd_notyours", "pl_notyours", "topic_notyours", "repair",
    "exists", "bd_comhelp", "bd_comhelp_", "mn_comhelp", "mn_comhelp_", "mail_comhelp",
    "mail_comhelp_", "pl_comhelp", "pl_comhelp_", "bd_info", "bd_infono", "mn_info", "mn_infono",
    "pl_info", "pl_infono", "topic_info", "topic_infono", "bd_new", "pl_new", "topic_new",
    "bd_write", "bd_writing", "pl_write", "pl_writing", "topic_write", "bd_edit", "typewrite",
    "typequit", "typeoff", "denied", "mail_kill", "mail_tosysop", "mail_toguest", "mail_full",
    "mail_manygateway", "mailing", "mail_infono", "user_nosuch", "user_request", "user_nounique",
    "cd_nosuch", "pl_longcomment", "main_help", "main_help_", "bd_help", "bd_help_", "bdmain_help",
    "bdmain_help_", "mn_help", "mn_help_", "mn_indexhelp", "mn_indexhelp_", "pl_help", "pl_help_",
    "plmain_help", "plmain_help_", "mail_help", "mail_help_", "system_help", "system_help_",
    "user_help", "user_help_", "prof_help", "prof_help_", "info_help", "info_help_", "log_help",
    "log_help_", "group_help", "group_help_", "signup_help", "signup_help_", "errors_help",
    "errors_help_", "velk_help", "velk_help_", "group_datahelp", "gamemain_help", "gamemain_help_",
    "topic_help", "topic_help_", "cmdtopic_help", "cmdtopic_help_", "editor_help", "editor_help_",
    "editor_add", "editor_nospace", "editor_toolong", "editor_search", "editor_change",
    "editor_ask", "editor_changed", "editor_nomsg", "editor_toomany", "editor_delall",
    "editor_autosignature", "illegal", "execute", "notchange", "fullmail", "havemail", "havetopic",
    "check", "xdown", "ydown", "ydownb", "xup", "yup", "yupg", "xinfo", "ishup", "counttime",
    "binary", "upsuccess", "upfail", "upretry", "downsuccess", "downfail", "downselect",
    "downselect_", "upselect", "upselect_", "mail_info", "user_info", "user_infono", "log_info",
    "log_infono", "info_infono", "info_nosuch", "topic_nosuch", "group_info", "group_infono",
    "group_nosuch", "user_total", "user_nottotal", "quitsure", "endisw", "incorrect",
    "user_typeold", "user_typenew", "signup_typenew", "user_typenew2", "user_pwend",
    "user_clearpw", "user_makepw", "user_birthyear", "user_birthmonth", "user_birthday",
    "user_helpmode", "user_prompt", "user_list", "user_list_", "user_datahelp", "user_datahelp_",
    "bd_header", "pl_header", "mail_header", "ref_header", "ref_footer", "mn_header",
    "topic_header", "alert", "cutoff", "lastlogin", "logintotal", "logincount", "loginfail",
    "pwfail", "pwlong", "happybirthday", "mail_refno", "user_cantadd", "name_exist",
    "name_illegal", "group_cantadd", "cantopen", "memfree", "abort", "more_help", "regprof",
    "prof_tag", "noprofile", "contime", "endtime", "time", "1stpage", "susure", "signup_notregist",
    "signup_registed", "su_header", "su_comhelp", "su_comhelp_", "su_info", "su_infono", "su_new",
    "su_tellid", "su_cant", "su_no", "future", "velk_info", "velk_cantadd", "velk_datahelp",
    "velk_trnshelp", "velk_nosuch", "velk_illegalid", "velk_cantsend", "idchange", "askannounce",
    "askmakenote", "askonly", "askupsuccess", "page_deleted", "page_ignored", "addlist", "dellist",
    "unreadnote", "readnote", "saved", "read", "listtag", "listquit", "listoff", "listro",
    "listrw", "listdo", "listnot", "sure", "infoselect", "cantlogin", "typekey", "diskfull", "who",
    "wholist", "alreadylogin", "newmail", "mailexpire", "mn_closed", "mn_only", "velkover",
    "width", "lines", "tab", "more", "lastlf", "lastkanji", "kanjibs", "unerasemore", "nohelp",
    "getname", "getzip", "getaddress1", "getaddress2", "getstate", "getcountry", "gettel",
    "getsex", "getemail", "getdata", "gethandle", "plprompt", "plpromptend", "plpromptf",
    "plpromptfend", "bdprompt", "bdpromptend", "bdpromptf", "bdpromptfend", "suprompt",
    "supromptend", "idxprompt", "pgprompt", "pgpromptmore", "mailprompt", "mailpromptend",
    "mailto", "filename", "sending", "receiving", "velk_notdirect", "velk_list", "velk_list_",
    "forcecall", "loadingmodule", "setvelkid", "velk_xhelp", "seq_set", "title", "subject",
    "askdelete", "linedelete", "Y/N", "uucp_info", "uucp_infono", "uucp_help", "uucp_help_",
    "uucp_badid", "uucp_list", "velk_sendexist", "velk_disconnect", "velk_forcedisc",
    "longsignature", "askprofnew", "longprofile", "forwarded", "editquit", "autosignature",
    "askshutdown", "singleuser", "warnshutdown", "forceshutdown", "toomanyconnections",
    "indexheader", "writebasenote", "notenum", "pagenum", "nonew", "bn_header",
    "voiceroom_welcome", "voiceroom_help", "voiceroom_help_", "voice_help", "voice_help_",
    "voice_info", "voice_infono", "voice_full", "cmdvoice_welcome", "cmdvoice_help",
    "cmdvoice_help_", "cmdvoice_prompt", "voice_comesin", "voice_echoon", "voice_echooff",
    "voice_echohelp", "voice_quit", "voice_leave", "voice_handlechange", "voice_handlehelp",
    "voice_memo", "voice_profile", "voice_title", "voice_online", "voice_date",
    "voice_alreadyrefused", "voice_locked", "voice_knock", "voice_stopknocking",
    "voice_alreadyopen", "voice_alreadyclose", "voice_alreadylocked", "voice_opendoor",
    "voice_closedoor", "voice_lockdoor", "voice_accept", "voice_accepted", "voice_acceptenter",
    "voice_notknocking", "voice_refuse", "voice_refused", "voice_refusedenter", "voice_doorhelp",
    "voice_reservehelp", "voice_alreadyreserved", "voice_reserved", "voice_cancelhelp",
    "voice_canceled", "voice_notreserved", "voice_dropped", "voice_left", "voice_goout",
    "voice_illegalcommand", "voice_look", "voice_lookroom", "voice_lookwho", "voice_lookreserved",
    "voice_answerhelp", "voice_enter", "voiceroom_welcomeweb", "asklistmnotes", "listmnotes",
    "call", "call_voice", "call_edit", "callmsg", "calling", "call_already", "called_already",
    "noanswer", "callrefused", "notcalled", "callnotlogin", "answer", "askfinddirection",
    "noauthormessagefound", "authorsearching", "nostringmessagefound", "stringsearching",
    "otherboard", "popget", "popgetlist", "popbadconfig", "pop_info", "pop_infono", "pop_help",
    "pop_help_", "follow_header", "morechanged", "defaultprompt", "writesuccess", "updatesuccess",
    "urlredirectcancel", "askoverwrite", "shuttingdown", "nosignupdata", "nocountry", "nohandle",
    "nogender", "illegalwidth", "illegallines", "illegalbirthyear", "illegalbirthmonth",
    "illegalbirthday", "hidecantcall", "cantcallwww", "male", "female", "beginignore", "endignore",
    "cantignore", "failed", "notimplemented", "loginagain", "pl_waitcheck", "changedmeanwhile", "handlecut",
};

// The four tables start empty. read_into replaces one as a whole after its file has parsed without
// errors, so pointers and views into a table must not be kept across another read of the same
// file.
CommandTable commands;
MessageTable messages;
std::vector<Alias> aliases;
std::vector<COUNTRY> countries;

namespace {

constexpr std::size_t def_line_max = 511;
// Both markers are negative so that one sign test separates them from real section numbers. They
// differ because parse_command_def keeps the words before the first name line but drops those
// under a refused name.
constexpr int no_list = -1;
constexpr int pre_list = -2; // the words before the first name line

// Range of the second byte of a Shift_JIS character; 0x7F is left out. The range contains the
// codes of the backslash (0x5C) and "~" (0x7E), which is why the scanners below step over whole
// pairs before they test for those characters.
bool sjis_trail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Compares ranges instead of calling isalpha, so the locale plays no part and a negative char
// value from a double-byte character is simply not a letter.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// True when the line's last byte is a backslash of its own, not the second
// byte of a double-byte character.
bool ends_with_backslash(std::string_view s, std::size_t& at)
{
    // The scan has to start at the front: seen from the end, a byte 0x5C does not tell whether it
    // is a backslash or a trail byte. For the bytes 83 5C the pair is skipped and the result is
    // false; for "a\" it is true with at = 1. When the result is false, at is npos.
    std::size_t i = 0;
    std::size_t last = std::string_view::npos;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (sjis_lead(c) && i + 1 < s.size() && sjis_trail(static_cast<unsigned char>(s[i + 1]))) {
            i += 2;
            continue;
        }
        if (c == '\\' && i + 1 == s.size())
            last = i;
        ++i;
    }
    at = last;
    return last != std::string_view::npos;
}

std::string_view strip_lf(std::string_view s)
{
    if (!s.empty() && s.back() == '\n')
        s.remove_suffix(1);
    return s;
}

// Exact, case-sensitive search from the front. A text that is not found gives N, one past the last
// valid index, so callers must test the result before they use it as a subscript.
template <std::size_t N>
int table_index(const std::array<std::string_view, N>& table, std::string_view text)
{
    text = strip_lf(text);
    // Command codes without a name have empty entries. Refusing an empty text here, and skipping
    // empty entries in the loop, keeps a bare "@" line from opening one of them.
    if (text.empty())
        return static_cast<int>(N);
    for (std::size_t i = 0; i < N; ++i)
        if (!table[i].empty() && table[i] == text)
            return static_cast<int>(i);
    return static_cast<int>(N);
}

// Turns collected errors into a result: a single error is enough for 48, while notices leave fatal
// at 0. The detail stays empty, which read_into takes as the sign to fill in the path.
DefResult failed_if(std::vector<std::string>&& errors, std::vector<std::string>&& notices = {})
{
    DefResult r;
    r.errors = std::move(errors);
    r.notices = std::move(notices);
    if (!r.errors.empty())
        r.fatal = 48;
    return r;
}

// Messages added after the site files of earlier releases were made: a
// message.def without them keeps working with these texts (the default
// site's own).
struct BuiltInMessage {
    int number;
    std::string_view text;
};

// Being listed here is what makes a message optional in message.def. The texts are written as byte
// escapes, so the source file's encoding cannot alter them. When editing, remember that a hex
// escape takes in every hex digit that follows it; split the literal where a text continues with
// one. The "%s" places belong to the text and have to survive a change.
constexpr std::array<BuiltInMessage, 4> added_messages{{
    {msg_loginagain, "\x82\xB1\x82\xCC\x83\x41\x83\x68\x83\x8C\x83\x58\x82\xA9\x82\xE7\x82\xCD %s "
                     "\x82\xDC\x82\xC5\x83\x8D\x83\x4F\x83\x43\x83\x93\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x81\x42\n"},
    {msg_pl_waitcheck, "\x82\xB1\x82\xCC\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xCD\x81\x41\x83\x56\x83\x58\x83\x65\x83\x80"
                       "\x8A\xC7\x97\x9D\x8E\xD2\x82\xAA\x8A\x6D\x94\x46\x82\xB5\x82\xC4\x82\xA9\x82\xE7\x8C\xF6\x8A\x4A"
                       "\x82\xB3\x82\xEA\x82\xDC\x82\xB7\x81\x42\n"},
    {msg_changedmeanwhile, "\x82\xBB\x82\xCC\x8A\xD4\x82\xC9\x82\xD9\x82\xA9\x82\xCC\x89\xF1\x90\xFC\x82\xAA"
                           "\x95\xCF\x8D\x58\x82\xB5\x82\xBD\x82\xBD\x82\xDF\x81\x41\x95\xDB\x91\xB6\x82\xB5"
                           "\x82\xDC\x82\xB9\x82\xF1\x82\xC5\x82\xB5\x82\xBD\x81\x42\n"},
    {msg_handlecut, "\x83\x6E\x83\x93\x83\x68\x83\x8B\x82\xAA\x92\xB7\x82\xB7\x82\xAC\x82\xE9\x82\xBD"
                    "\x82\xDF\x81\x75%s\x81\x76\x82\xC9\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81\x42\n"},
}};

// A null result means the message has no built-in text, so parse_message_def must report it as an
// error when the file lacks it.
const BuiltInMessage* added_message(int n)
{
    for (const BuiltInMessage& m : added_messages)
        if (m.number == n)
            return &m;
    return nullptr;
}

// Common path of the four config_ functions: read the file, parse it into a local table, show the
// outcome, then publish the table. Extra carries further parser arguments, such as the country
// code that config_country hands on; the other readers leave it empty.
template <class Table, class... Extra>
DefResult read_into(std::string_view path, Table& target,
                    DefResult (*parse)(std::string_view, Table&, Extra...), Extra... extra)
{
    DefResult r;
    std::string text;
    // A file that cannot be opened ends here with fatal 4 and its path. Nothing has been parsed,
    // so there are no error lines to show and the target keeps its old contents.
    if (!def_read_file(path, text)) {
        r.fatal = 4;
        r.detail = std::string(path);
        return r;
    }
    // Parsing goes into a fresh table because the parsers fill their output even when they find
    // errors. The global is touched only by the move at the end, so a failed file cannot leave it
    // half filled.
    Table t{};
    r = parse(text, t, extra...);
    def_show_result(r);
    if (!r.ok()) {
        // parse_country_def sets a detail of its own when the default country is absent; only an
        // empty detail is replaced by the path.
        if (r.detail.empty())
            r.detail = std::string(path);
        return r;
    }
    target = std::move(t);
    return r;
}

// The country with this code, compared without regard to case.
const COUNTRY* find_country(const std::vector<COUNTRY>& table, std::string_view code)
{
    for (const auto& c : table)
        if (equal_nocase(c.code, code))
            return &c;
    return nullptr;
}

// The section loop of command.def and message.def: '#' lines are comments
// and "@name" opens the section of that name (index gives its number, or
// count when there is none). An unknown name ("Illegal <kind> name : 'x'")
// or one opened before ("x is already assigned") is an error, and the lines
// up to the next "@" go to section -1 (nowhere). Every other line goes to
// on_line(section, line, piece); section -2 holds the lines before the
// first "@" line. on_open(n) is called as section n opens.
template <class Open, class Line>
void read_sections(std::string_view text, std::string_view kind, std::span<bool> seen,
                   int (*index)(std::string_view), std::vector<std::string>& errors, Open on_open, Line on_line)
{
    // Until the first "@" line, text belongs to no name and is passed on as section -2.
    int current = pre_list;
    LineSplitter lines(text, def_line_max);
    LineSplitter::Piece piece;
    while (lines.next(piece)) {
        std::string_view line = piece.text;
        // This test comes before all others and applies inside sections too, so a message line
        // that should begin with "#" has to be written "\#". Empty lines are not skipped: they end
        // a command's word list and are blank lines in a message.
        if (!line.empty() && line[0] == '#')
            continue;
        if (!line.empty() && line[0] == '@') {
            std::string_view name = line.substr(1);
            const int n = index(name);
            // The index functions return the table size for an unknown name, and seen has that
            // same size. With 52 commands, an unknown "@foo" gives 52 and is caught here before
            // seen is indexed.
            if (n < 0 || static_cast<std::size_t>(n) >= seen.size()) {
                errors.push_back("Illegal " + std::string(kind) + " name : '" + std::string(name) + "'\n");
                // Without this the lines under the refused name would be added to the section that
                // was open before it.
                current = no_list;
            } else if (seen[static_cast<std::size_t>(n)]) {
                errors.push_back(std::string(name) + " is already assigned\n");
                // The first section of that name keeps its contents; the lines of the repeated one
                // are neither merged nor put in its place.
                current = no_list;
            } else {
                // The caller reads these flags after the loop to find the names the file never
                // opened.
                seen[static_cast<std::size_t>(n)] = true;
                current = n;
                on_open(n);
            }
            continue;
        }
        on_line(current, line, piece);
    }
}

} // namespace

int command_index(std::string_view name) { return table_index(command_names, name); }

int message_index(std::string_view key) { return table_index(message_keys, key); }

// The view points into the messages table, so it needs no copy but must not outlive a new reading
// of message.def. A number out of range gives an empty view, which looks the same as a message
// whose text is empty.
std::string_view message_text(int n)
{
    if (n < 0 || n >= message_count)
        return {};
    return messages[static_cast<std::size_t>(n)];
}

const COUNTRY* country_find(std::string_view code) { return find_country(countries, code); }

// Collects the raw lines of each section first and cuts the lists afterwards, since the words for
// unnamed codes come from the shared list before the first name. out is filled even when errors
// were found; the result tells whether to use it.
DefResult parse_command_def(std::string_view text, CommandTable& out)
{
    std::vector<std::string> errors;
    std::array<std::vector<std::string>, command_count> lists;
    std::array<bool, command_count> started{};
    std::vector<std::string> pre;
    // Opening a section needs no action here: the lists start empty, and read_sections opens each
    // name at most once.
    read_sections(text, "command", started, command_index, errors, [](int) {},
                  [&](int current, std::string_view line, const LineSplitter::Piece&) {
                      if (current == pre_list)
                          pre.emplace_back(line);
                      else if (current >= 0)
                          lists[static_cast<std::size_t>(current)].emplace_back(line);
                  });
    // Unnamed codes are passed over, as no "@" line can open them. A name that was opened but has
    // no words counts as assigned and gets an empty list.
    for (int code = 0; code < command_count; ++code) {
        if (!command_names[static_cast<std::size_t>(code)].empty() && !started[static_cast<std::size_t>(code)])
            errors.push_back(std::string(command_names[static_cast<std::size_t>(code)]) + " is not assigned\n");
    }
    // A list ends at its first empty word.
    auto effective = [](const std::vector<std::string>& words) {
        // With the lines "bye", "" and "leave" the result holds just "bye". A blank line directly
        // under a name therefore gives that command no words at all.
        std::vector<std::string> w;
        for (const auto& s : words) {
            if (s.empty())
                break;
            w.push_back(s);
        }
        return w;
    };
    // Each unnamed code receives its own copy of the words before the first name line; named codes
    // take the list of their section.
    for (int code = 0; code < command_count; ++code) {
        bool unnamed = command_names[static_cast<std::size_t>(code)].empty();
        out[static_cast<std::size_t>(code)] = effective(unnamed ? pre : lists[static_cast<std::size_t>(code)]);
    }
    return failed_if(std::move(errors));
}

// Builds each text line by line straight in out, then goes through all numbers to fill in or
// report those the file did not assign. A line keeps its line end unless it closes with a
// backslash, which joins it to the next.
DefResult parse_message_def(std::string_view text, MessageTable& out)
{
    std::vector<std::string> errors;
    std::array<bool, message_count> assigned{};
    std::string discard;
    // Points at the text being built, or is null when lines belong to no message. The strings lie
    // in a fixed array, so the pointer stays good while they grow.
    std::string* current = nullptr;
    auto open = [&](int n) {
        current = &out[static_cast<std::size_t>(n)];
        // Clears what the caller's table held before, because add_line only appends.
        current->clear();
    };
    auto add_line = [&](int section, std::string_view line, const LineSplitter::Piece& piece) {
        // open runs only for accepted names, so after a refused "@" line current would still point
        // at the previous message. The negative section number resets it.
        if (section < 0)
            current = nullptr;
        // Removes the backslash of "\#", which shields a leading "#" from the comment test in
        // read_sections: "\#1" becomes "#1".
        if (line.size() >= 2 && line[0] == '\\' && line[1] == '#')
            line.remove_prefix(1);
        // Lines without a message go through the same steps into a throwaway string, which is
        // emptied after each line.
        std::string& dst = current ? *current : discard;
        std::size_t bs = 0;
        if (ends_with_backslash(line, bs)) {
            dst.append(line.substr(0, bs)); // joins the next line
        } else if (line.size() >= 2 && line.substr(line.size() - 2) == "\\r" &&
                   ends_with_backslash(line.substr(0, line.size() - 1), bs)) {
            dst.append(line.substr(0, bs));
            dst.append(piece.eol ? "\r\n" : "\r");
        } else {
            dst.append(line);
            if (piece.eol)
                dst.push_back('\n');
        }
        discard.clear();
    };
    read_sections(text, "message", assigned, message_index, errors, open, add_line);
    std::vector<std::string> notices;
    for (int n = 0; n < message_count; ++n) {
        // A message counts as assigned once its "@" line was accepted, even if no text follows; it
        // then stays empty and does not get the built-in text.
        if (assigned[static_cast<std::size_t>(n)])
            continue;
        const std::string key(message_keys[static_cast<std::size_t>(n)]);
        if (const BuiltInMessage* m = added_message(n)) {
            out[static_cast<std::size_t>(n)] = std::string(m->text);
            notices.push_back(key + " is not assigned; its built-in text is used.\n");
        } else {
            errors.push_back(key + " is not assigned\n");
        }
    }
    return failed_if(std::move(errors), std::move(notices));
}

// Each line is a name, blanks and a value. Bad lines are reported and skipped so that later ones
// are still checked. Entries stay in file order, and a repeated name is kept as a further entry.
DefResult parse_alias_def(std::string_view text, std::vector<Alias>& out)
{
    std::vector<std::string> errors;
    out.clear();
    LineSplitter lines(text, def_line_max);
    LineSplitter::Piece piece;
    while (lines.next(piece)) {
        std::string_view line = piece.text;
        // The test for a carriage return also lets the blank lines of a file with CR LF line ends
        // pass as empty.
        if (line.empty() || line[0] == '#' || line[0] == '\r')
            continue;
        std::size_t end = 0;
        // The name ends at the first space or control byte. The cast matters: where char is
        // signed, a byte such as 0x82 would be negative and end the name too early.
        while (end < line.size() && static_cast<unsigned char>(line[end]) > 0x20)
            ++end;
        std::size_t v = end;
        while (v < line.size() && is_blank(line[v]))
            ++v;
        std::size_t vend = v;
        // The value may contain spaces but ends at a control byte, which also drops a trailing CR.
        // For "ls", a tab, "list all" and a CR, end is 2, v is 3 and vend is 11, so the value is
        // "list all".
        while (vend < line.size() && static_cast<unsigned char>(line[vend]) >= 0x20)
            ++vend;
        // Refuses a line that starts with a blank, a name over 80 bytes, a name with no blank
        // after it, and a name without a value. Past this point the value has at least one byte.
        if (end == 0 || end > alias_name_max || v == end || vend == v) {
            errors.push_back("Illegal alias : " + std::string(piece.raw));
            continue;
        }
        if (vend - v > alias_value_max) {
            errors.push_back("Alias too long: " + std::string(piece.raw));
            continue;
        }
        Alias a;
        a.name = std::string(line.substr(0, end));
        std::string_view value = line.substr(v, vend - v);
        for (std::size_t i = 0; i < value.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(value[i]);
            // Double-byte characters are copied as pairs because "~" (0x7E) can be a trail byte;
            // replacing it there would break the character. Only a "~" standing on its own becomes
            // the mark, wherever it is in the value.
            if (sjis_lead(c) && i + 1 < value.size() && sjis_trail(static_cast<unsigned char>(value[i + 1]))) {
                a.value.append(value.substr(i, 2)); // a trail byte '~' stays part of its character
                ++i;
            } else {
                a.value.push_back(c == '~' ? alias_privileged_mark : static_cast<char>(c));
            }
        }
        // The mark can only come from a "~": the value was cut at the first byte below 0x20, so a
        // literal 0x01 in the file never gets this far.
        a.privileged = !a.value.empty() && a.value[0] == alias_privileged_mark;
        out.push_back(std::move(a));
    }
    return failed_if(std::move(errors));
}

namespace {

// One country line: 0 done, 1 a malformed line.
int country_line(std::string_view line, COUNTRY& c)
{
    std::size_t i = 0;
    while (i < line.size() && is_blank(line[i]))
        ++i;
    // The length is tested first so that both letters can be read. A third letter is not refused
    // here but by the quote test below: for a line starting with USA the code becomes "US" and the
    // "A" is found where the quote should be.
    if (i + 2 > line.size() || !is_letter(line[i]) || !is_letter(line[i + 1]))
        return 1;
    c.code = std::string(line.substr(i, 2));
    i += 2;
    while (i < line.size() && is_blank(line[i]))
        ++i;
    if (i >= line.size() || line[i] != '"')
        return 1;
    ++i;
    c.layout.clear();
    // Leaves the loop only at the closing quote; a line that ends before it is malformed.
    for (;;) {
        if (i >= line.size())
            return 1; // no closing quote
        unsigned char ch = static_cast<unsigned char>(line[i]);
        // Must come before the backslash test, since a trail byte can be 0x5C and would otherwise
        // be read as the start of an escape.
        if (sjis_lead(ch) && i + 1 < line.size() && sjis_trail(static_cast<unsigned char>(line[i + 1]))) {
            c.layout.append(line.substr(i, 2));
            i += 2;
            continue;
        }
        if (ch == '"') {
            ++i;
            break;
        }
        // Four escapes are known: a quote, a backslash, n for LF and r for CR. Another letter, or
        // a backslash at the very end of the line, makes the line malformed. The text a\nb in the
        // file yields three bytes: a, LF and b.
        if (ch == '\\') {
            if (i + 1 >= line.size())
                return 1;
            char e = line[i + 1];
            if (e == '"' || e == '\\')
                c.layout.push_back(e);
            else if (e == 'n')
                c.layout.push_back('\n');
            else if (e == 'r')
                c.layout.push_back('\r');
            else
                return 1;
            i += 2;
            continue;
        }
        c.layout.push_back(static_cast<char>(ch));
        ++i;
    }
    while (i < line.size() && is_blank(line[i]))
        ++i;
    // The name is taken as it stands, without quotes or escapes, and may be empty.
    c.name = std::string(line.substr(i));
    return 0;
}

} // namespace

// Collects countries in file order and keeps going after a malformed line. The check of the
// default country comes last, as it needs the finished table.
DefResult parse_country_def(std::string_view text, std::vector<COUNTRY>& out, std::string_view getcountry)
{
    std::vector<std::string> errors;
    out.clear();
    LineSplitter lines(text, def_line_max);
    LineSplitter::Piece piece;
    // The size is tested before the next line is fetched, so reading ends once 399 countries have
    // been accepted. Malformed lines do not count towards the limit.
    while (out.size() < static_cast<std::size_t>(max_countries) && lines.next(piece)) {
        if (!piece.eol) {
            // Too long, or the last line has no line end: reading stops here.
            errors.push_back(std::string(piece.raw) + "\n");
            break;
        }
        std::string_view line = piece.text;
        if (line.empty() || line[0] == '#')
            continue;
        COUNTRY c;
        if (country_line(line, c) != 0) {
            errors.push_back(std::string(piece.raw));
            continue;
        }
        out.push_back(std::move(c));
    }
    if (out.empty())
        errors.push_back("No country is defined\n");
    DefResult r = failed_if(std::move(errors));
    // Only a file without errors is checked for the default country, so this detail never stands
    // in for the path of a file that failed to parse. The failure adds no error line; its text is
    // in the detail alone.
    if (r.ok() && !getcountry.empty()) {
        bool found = find_country(out, getcountry) != nullptr;
        if (!found) {
            r.fatal = 48;
            r.detail = "the country code of getcountry(system.def) is not defined in country.def";
        }
    }
    return r;
}

DefResult config_command(std::string_view path) { return read_into(path, commands, parse_command_def); }

DefResult config_message(std::string_view path) { return read_into(path, messages, parse_message_def); }

DefResult config_alias(std::string_view path) { return read_into(path, aliases, parse_alias_def); }

// Reads sys_def.getcountry at the time of the call, so system.def has to be loaded first. An empty
// value skips the check. The template arguments are spelled out to fix the one extra parameter as
// a string_view.
DefResult config_country(std::string_view path)
{
    return read_into<std::vector<COUNTRY>, std::string_view>(path, countries, parse_country_def,
                                                             std::string_view(sys_def.getcountry));
}

} // namespace kavo
