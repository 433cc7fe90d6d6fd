// The chat of a line: the lobby and room loop, the chat commands, the input
// editor, call answers, the chat area's slots and their wiring.
#pragma once

#include "areas/tree/area_record.h"

#include <string_view>

namespace kavo {

// The chat loop of the current line (lobby when its room is nullptr).
int voice_room();
// One typed chat command (a leading "/" skipped). 1 the chat is to end.
int voice_command(const char* line);
// Says the input line to the line's room ("[handle] text") and clears it.
void voice_say();
void voice_clear_input();
// The input editor: one typed byte (CR is handled by the loop).
void voice_input_char(int c);

// Answers a pending call: with a text it goes back to the caller; without,
// both lines go into a private room. 0 answered, 1 nothing to answer.
int voice_answer(const char* text);
// The calling line's entry into the private room its call opened.
int voice_start();

// The chat area's slots.
void voice_init(BDATA* area);
int voice_read(BDATA* area, const char* arg);
int voice_www(WWWCONN* conn, BDATA* area, const char* tag, const char* arg);

// Registers the chat area's set-up and the answer hooks of the command
// interpreter and the editor.
void chat_install();

} // namespace kavo
