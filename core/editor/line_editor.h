// The line editor every text a caller writes goes through ("EDITOR>> " and
// its one-letter commands), its work file with the in-memory line table, the
// copies of the text into article and mail files, and the file commands
// (read, write, delete, list) of the editor and the general commands.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

namespace kavo {

// Runs the editor on the line's work file (TASK.edtfile). keep continues the
// text and table of the last run; otherwise the work file is loaded as it is
// on disk (or created empty). signature allows the automatic signature.
// The number of lines when the caller saved ('w'); 0 when the caller quit,
// a limit was hit on loading (the work file is kept as it is), or the work
// file could not be used. A drop leaves TASK.in_editor at 1 and the work
// file on disk.
int editor(int keep, int signature);

// Copies the text out to descriptor fd (below 0: counts only). With
// message_rules the text starts with an empty line and, with
// edit_autospace, ends with one. A line starting with '.' gets a blank in
// front. The number of bytes; 0 after a write error (error 8 "in
// copy_editor()"; the work file and fd are closed - fd by the report when it
// is a session slot).
int copy_editor(int fd, int message_rules);

// The text with copy_editor's rules into out; the number of bytes.
int copy_editor_text(std::string& out, int message_rules);

// The text with copy_editor2's rules (no '.' rule) into out, in Shift-JIS:
// the text of a mail as it leaves for the Internet. The number of bytes.
int copy_editor_plain(std::string& out);

// Copies the text out converted to ISO-2022-JP (an empty first line unless
// the text starts with one, edit_autospace at the end, no '.' rule). 0 done;
// 1 a write failed (error 8 "in copy_editor2()"; the work file and out are
// closed - out by the report when it is a session slot).
int copy_editor2(std::FILE* out);

// Inserts the lines of the file at path into the text so that the first
// gets number line (1 = at the head); with quote each starts with '>'. Stops
// at the line and byte limits. The number of lines inserted; 0 when the file
// cannot be read.
int edit_insert_file(std::string_view path, int line, int quote);

// Writes the text to path. An existing file is only replaced when the caller
// says so ("Overwrite", unless ask_overwrite is false) and only once the new
// text is safely written. The number of lines; 0 the caller refused; -1
// failure (the old file, if any, is untouched).
int edit_save(std::string_view path, bool ask_overwrite = true);

// A file name for a file command into buf (80 bytes): the console and the
// sysop may name any file (arg, or asked when ask is set; an empty answer
// takes the transfer file); anyone else gets the line's transfer file when
// file commands are allowed and no arg was given (deleted first with
// remove_default). 0 a name is set; 1 refused or cancelled.
int get_filename(std::span<char> buf, const char* arg, int ask, int remove_default);

// Asks message filename with the name in buf as default (unless have_name);
// patterns and directories are listed and the question comes again.
// 0 a plain file name; 1 an empty answer (when empty_ok); -1 cancelled.
int ask_filename(std::span<char> buf, int empty_ok, int have_name);

// Lists the files matching pattern (nullptr: every file of the current
// directory) with time, size and name, paged.
void edit_file_list(const char* pattern);

// Turns a directory name in path (NUL-terminated) into the pattern of its
// files, in place. 0 path is now a listing pattern; 1 a plain file name.
int edit_wild_path(std::span<char> path);

// What the editor needs from the areas above it, filled by install_areas.
struct EditorHooks {
    // Path of the caller's signature file ("" none).
    std::string (*signature_path)() = nullptr;
    // Answers a call from another line with the text (the '!' command).
    void (*answer_call)(std::string_view text) = nullptr;
};
extern EditorHooks editor_hooks;

} // namespace kavo
