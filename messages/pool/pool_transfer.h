// The download and upload protocol menus: a protocol picked by a digit or a
// letter (given, the caller's preferred one, or chosen from the menu) and
// handed to the ISH, X-modem and Y-modem transfers, a plain text transfer,
// or, on the console line and for sysops, a copy from or to the host's disk.
#pragma once

#include "core/files/index_file.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kavo {

// Sends the file at path. rec names it (INDEX.title) and gets its size
// (INDEX.file_size); a body that does not exist marks rec deleted
// (INDEX.deleted 1). protocol nullptr or empty: the caller's preferred
// protocol, else the menu. 0 sent; 1 not sent.
int send_file(std::string_view path, int ish_os, INDEX& rec, const char* protocol);

// Prints the download menu (the local-copy line on the console line and
// for sysops). 0.
int down_menu();

// Receives an upload into dest, which appears only when the file came
// whole; a drop during the upload removes it. Sets INDEX.binary (and keeps
// INDEX.title as it was). The bytes received; 0 when nothing came, the
// caller gave up or the disk has no room.
int64_t recv_file(INDEX& rec, std::string_view dest);

// The local copies and the typed-text upload behind the menus.
int copy_out(std::string_view src, INDEX& rec);
int64_t copy_in(INDEX& rec, std::string_view dest);
int64_t text_upload(INDEX& rec, std::string_view dest);

// The protocol text as the menus read it: lower case, every byte of 0x20
// and below removed.
std::string protocol_key(std::string_view answer);

// The base name of an uploader's file name: no directory part, drive
// letter, leading dots or control bytes; "file" when nothing is left.
std::string pool_base_name(std::string_view name);

// The default of a local copy's path: dir joined with the base name.
std::string local_copy_default(std::string_view dir, std::string_view name);

// True when the file system of dir has room for an upload: at least
// warndisk megabytes free, and never less than one megabyte.
bool upload_room(std::string_view dir);

} // namespace kavo
