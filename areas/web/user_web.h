// The user area's web view (its www slot): a paged index of users, a search
// form, one user's page, and the form with which a logged-in caller changes
// their own settings (stored at once). Every ID, handle and stored text is
// HTML-escaped.
#pragma once

#include "areas/tree/area_record.h"
#include "core/base/user_record.h"

#include <string_view>

namespace kavo {

struct WWWCONN;

int user_www(WWWCONN* conn, BDATA* area, const char* tag, const char* arg);

// The record of the live user whose ID equals id (ASCII case ignored), for
// the web server before any session exists: it uses no line of its own and
// reports nothing. 0 found; 1 no such user, or user.dat not readable.
int user_read_by_id(std::string_view id, USER& out);

// What a user's page shows, set by the profile module; without it the page
// shows the user's ID and handle.
extern void (*user_web_profile)(int serial);

// The settings post on rec: the form's fields applied in order, with
// messages for the values refused. 0 applied (some fields may have been
// refused with a message); 1 the body lacks a field or holds a value that
// no form sends (what came before it is applied).
int user_web_apply(std::string_view bodyfile, USER& rec);

} // namespace kavo
