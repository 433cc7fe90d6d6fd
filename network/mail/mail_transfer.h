// The file transfers of file mail: the upload that the writer takes a file
// mail's file with and the download that the reader gives it back with.
#pragma once

#include "core/files/index_file.h"

#include <string_view>

namespace kavo {

// The file transfers of file mail, filled by the network's wiring from the download and
// upload protocol menus. Unset, file mail answers typeoff.
struct MailTransferHooks {
    // The upload dialog: file name and comment into rec.title (name, NUL,
    // comment), the description into the editor text, the file into path.
    // 0 received; 1 cancelled or failed.
    int (*input_upload)(INDEX& rec, std::string_view path) = nullptr;
    // Sends the file at path to the caller (os: the ISH system code).
    // 0 sent; 1 not.
    int (*send_file)(std::string_view path, int os, INDEX& rec, const char* protocol) = nullptr;
};
extern MailTransferHooks mail_transfer_hooks;

} // namespace kavo
