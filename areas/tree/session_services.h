// Services of later layers that the login, the logout and the interpreter
// call: mail, POP, the information menu, the inter-host login, the user
// dialogues, per-user files, groups, the web session and chat. main() fills
// the entries whose layer is present; an empty entry means the service is
// not there and the session goes on without it.
#pragma once

#include "core/base/task.h"
#include "core/base/user_record.h"

#include <string_view>

namespace kavo {

struct SessionServices {
    // Login.
    int (*info_menu)() = nullptr;                  // information pages for the info ID
    int (*velk_login)(const char* name) = nullptr; // '@' login: 0 ran, 1 refused
    int (*user_reinput_handle)(USER* u) = nullptr; // 0 a handle was given, 1 cancelled
    int (*user_term_setup)(USER* u) = nullptr;     // 0 set, 1 aborted
    int (*user_require_data)(USER* u) = nullptr;   // 0 given, 1 cancelled
    void (*pop_getmail)() = nullptr;               // fetches the caller's POP mail
    void (*mail_notice)() = nullptr;               // extra mail notices after the standard ones
    // Before a session takes its user's record: what a kill left of the
    // user's mailbox (a compaction cut short, counters behind the box) is
    // finished or undone, so the session's counters describe the box.
    void (*mail_settle)(int serial) = nullptr;
    const char* (*group_name)(int group) = nullptr; // name of a group, nullptr none
    int (*group_find)(std::string_view name) = nullptr; // group number, 0 none
    void (*note_marks_load)() = nullptr;
    void (*ignore_load)() = nullptr;
    // An older web session of the same user: ends it in place (acting for
    // that line). 0 ended; 1 busy (the new login is refused). Unset: refused.
    int (*end_web_session)(TASK& other) = nullptr;

    // Logout.
    void (*leave_web_chat)() = nullptr;            // a web line leaves its chat room
    void (*fit_mail)() = nullptr;                  // compacts the used mailbox
    void (*mail_flushspool)() = nullptr;           // delivers its overflow spool
    void (*note_marks_save)() = nullptr;
    void (*ignore_save)() = nullptr;
    void (*mail_deadmail)() = nullptr;             // the unfinished editor text as mail
    void (*bd_expire_all)() = nullptr;             // board expiry when the host is idle
    void (*mail_checkpoint)() = nullptr;           // the mail journal emptied when the host is idle
    int (*www_connections)() = nullptr;            // open web connections
};

extern SessionServices session_services;

} // namespace kavo
