// The general commands of a logged-in session that are not a plain hand-over
// to an area slot: help, connect time, su, who and memo, the reading marks,
// the signature, file editing, listing and showing, and paging other users.
// Commands that belong to services of later layers (mail, profiles, topics,
// handle and password dialogues, chat) go through general_services; while a
// service is not there the command prints typeoff.
#pragma once

#include "areas/session/command_interpreter.h"
#include "core/base/task.h"
#include "core/base/user_record.h"

#include <string>

namespace kavo {

struct GeneralServices {
    int (*mail_binmail)(const char* arg) = nullptr;
    int (*mail_send)(const char* arg) = nullptr;
    int (*mail_readmail)() = nullptr;
    int (*mail_check)(const char* arg) = nullptr;
    int (*prof_command)(const char* arg) = nullptr;
    int (*topic_command)(const char* arg) = nullptr;
    // The handle and password dialogues on a user record.
    int (*user_set_handle)(USER* u) = nullptr;
    int (*user_set_password)(USER* u) = nullptr;
    // Answers a call (0 answered, 1 nothing to answer) and enters the chat
    // room another line opened for this line.
    int (*voice_answer)(const char* text) = nullptr;
    int (*voice_start)() = nullptr;
    // Path of the session user's signature file; unset, the file
    // "sign%04d.txt" in the user area's directory.
    std::string (*sign_path)() = nullptr;
};
extern GeneralServices general_services;

// Registers every command of this module and of the sysop command module
// with the interpreter (the reading commands register themselves).
void general_commands_install();

// The commands (also callable from other modules).
int cmd_help(const char* arg);
int cmd_contime();
int cmd_su(const char* arg);
int cmd_who();
int cmd_memo(const char* arg);
int cmd_seqset();
int cmd_signature();
int cmd_edit(const char* arg);
int cmd_files(const char* arg);
int cmd_type(const char* arg, bool privileged);
int cmd_call(const char* arg);
int cmd_answer(const char* arg);

// One line of the who list for line t (message wholist): nothing unless a
// caller is logged in there; a hidden user only for a sysop, marked '?'.
// 0 written or skipped, 1 the caller stopped the output.
int who_line(const TASK& t);
// The text of that line (message wholist); false when t shows none.
bool who_line_text(const TASK& t, std::string& out);

// The path of the session user's signature file.
std::string signature_path();

} // namespace kavo
