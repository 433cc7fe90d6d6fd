// The transfers of file mail over the caller's line: the upload of a file
// mail's file and the download of its attachment, both by Y-modem batch,
// until the download and upload protocol menus take over.
#pragma once

#include "core/files/index_file.h"

#include <string_view>

namespace kavo {

// Asks the comment and the description (editor) and receives the file into
// path; the file name comes from the sender. 0 received; 1 cancelled or failed.
int mail_upload(INDEX& rec, std::string_view path);
// Sends the file at path under rec.title's name. 0 sent; 1 not.
int mail_download(std::string_view path, int os, INDEX& rec, const char* protocol);

} // namespace kavo
