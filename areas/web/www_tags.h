// The default tags of web pages (www_bbs_command): the board's name, the
// caller's identity and counters, the standard links of a session, the list
// of an area's children, the memo and password forms and the login-time
// message files; its conditions tell guests, sysops, new users, waiting mail
// and topics, and a shutdown apart. Every area view passes it the tags it
// does not know. Also the link and escaping helpers the views share.
#pragma once

#include "areas/tree/area_record.h"
#include "core/base/task.h"

#include <string>
#include <string_view>

namespace kavo {

struct WWWCONN;

// The default www handler. The argument text is not used. -1 for a tag it
// does not know; for a condition 0 false, 1 true; for a value 0.
int www_bbs_command(WWWCONN* conn, BDATA* area, const char* tag, const char* arg);

// The verb argument of an area's www slot (arg not null), its leading ','
// skipped.
std::string_view www_verb(const char* arg);

// The opening every area's www slot shares. False when the slot has its
// answer in result already: WWW_UNKNOWN without a tag, an area or a
// session, the default handler's answer for a tag without argument.
// Otherwise verb is the argument (www_verb).
bool www_slot_open(WWWCONN* conn, BDATA* area, const char* tag, const char* arg, std::string_view& verb,
                   int& result);

// A template tag's name equals want (written in capitals), the name's
// letters compared without regard to case.
bool www_tag_is(std::string_view name, std::string_view want);

// Percent-encodes every byte of text that is not a letter, a digit or one
// of "-._~/?=,$:@!*'()+;", so the result is safe in a URL and in an HTML
// attribute.
std::string www_url_encode(std::string_view text);
// Percent-decodes "%XX" (either case); a '%' without two hexadecimal digits
// stays as it is.
std::string www_url_decode(std::string_view text);

// The area's path for a URL (area_path, percent-encoded).
std::string www_area_url(const BDATA* area);

// Writes the link "<A HREF=\"/bin/path?cmd=verb&session=...\">" to area
// (verb as given, e.g. "read,r,12"), or a form opening with the same target.
void www_link(const WWWCONN* conn, const BDATA* area, std::string_view verb);
void www_form(const WWWCONN* conn, const BDATA* area, std::string_view verb);

// While it lives, everything written to the current line is HTML-escaped
// ("<", ">", "&" and '"' as entities): for plain-text output of routines
// made for terminals (listings, headers, message texts with caller text).
class HtmlEscapedOutput {
public:
    HtmlEscapedOutput();
    ~HtmlEscapedOutput();
    HtmlEscapedOutput(const HtmlEscapedOutput&) = delete;
    HtmlEscapedOutput& operator=(const HtmlEscapedOutput&) = delete;

private:
    TASK* task_;
    int (*saved_)(int);
    int (*outer_)(int);
};

// Message text by its message.def key ("" when unknown).
std::string_view www_msg(std::string_view key);
// Prints the message of that key as it is.
void www_put_msg(std::string_view key);

} // namespace kavo
