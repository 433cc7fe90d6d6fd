// The console status screen: while nobody uses the console it shows one field
// per line (lines 1-40), a summary row and the sysop's key menu, redrawn as
// lines change state.
#pragma once

#include "core/base/task.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kavo {

// Text of a line's status field at time t.
std::string status_field_text(const TASK& line, uint32_t t);

// The summary row: lines in use, all lines and the configured line kinds.
std::string status_summary_text();

// Screen position (column, row) of a line's field; false for line 0 and for
// lines above 40, which have no field.
bool status_field_pos(int line_no, int& x, int& y);

// Redraws a line's field and the summary (only while the console is free).
void line_status(const TASK& line);
// Rewrites the elapsed time of the current line's field.
void line_status_time();
// Called when a line goes idle: on the console clears the screen and draws
// the banner and the key menu; elsewhere redraws the key menu.
void console_status();
void console_keymenu();
// A line for the sysop above the key menu (row 23), until the screen is
// cleared again.
void console_notice(std::string_view text);

// The web field "WWW%4d(%4d)" (connections open now and their peak) at the
// end of the summary row, redrawn when it changed since it was last drawn;
// the console's idle loop calls it every second while the web server runs.
void console_web_refresh();

} // namespace kavo
