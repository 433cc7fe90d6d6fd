// BBS requests of web callers: the login that starts a web session (Basic
// authorization or the login form, checked like every other login), the
// verbs a session's URLs carry (login, logout, cd, read, write, post,
// download) with their rights and error pages, and the wiring of the web
// server's hooks to the areas.
#pragma once

#include "areas/tree/area_record.h"
#include "core/files/index_file.h"
#include "platform/socket.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kavo {

struct WWWCONN;

// Creates a session for conn.auth_user / conn.auth_password and answers
// with a redirect to the session's login page. 0 created; 1 answered
// otherwise (no free line, wrong credentials, the user busy elsewhere).
int www_login(WWWCONN& conn);

// Runs one request of the session the URL names (conn.session and
// conn.session_key) on its web line. 0 the verb answered normally, 1
// otherwise.
int www_session(WWWCONN& conn);

// Sends pool file "download,N" of area. 0 sent and counted, 1 not sent.
int www_download(WWWCONN& conn, BDATA* area, std::string_view verb);

// The body file of a downloadable item, set by the pool layer; without it
// every download is refused ("Illegal parameter").
extern std::string (*www_download_path)(const BDATA* area, const INDEX& rec);

// The page handler of plain boards that still carry the default www slot,
// set by the board layer.
extern WwwHandler www_plain_board_handler;

// The hand-off of the web server: a new session (conn.session 0) or a
// request of one.
int www_bbs_dispatch(WWWCONN& conn);

// The page answers without a template: a status line and headers, then the
// file of the template directory.
void www_send_page_file(const Socket& sock, int status, std::string_view file, bool challenge);

// Fills the web server's hooks (BBS requests, home pages, the watchdog, the
// area descriptions of pages), the default www handler of the areas, the
// session clean-up and the ending of an older web session of a user.
void install_web_sessions();

} // namespace kavo
