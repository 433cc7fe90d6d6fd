// File helpers of the mail modules.
#include "network/mail/mail_files.h"

#include "areas/users/user_file.h"
#include "core/defs/definitions.h"
#include "core/files/file_access.h"
#include "core/term/message_text.h"
#include "platform/dir_list.h"
#include "platform/file_io.h"
#include "platform/file_share.h"

namespace kavo {

bool mail_read_file(std::string_view path, std::string& out)
{
    return read_whole_file(path, out);
}

bool mail_write_file(std::string_view path, std::string_view bytes)
{
    return replace_whole_file(path, bytes);
}

bool mail_file_exists(std::string_view path)
{
    // The string_view need not end in NUL, hence the copy into a std::string; an empty path counts
    // as no file.
    return !path.empty() && path_exists(std::string(path));
}

void mail_remove_file(std::string_view path)
{
    if (!path.empty())
        remove_path(std::string(path));
}

void mail_empty_file(std::string_view path)
{
    if (!mail_file_exists(path))
        return;
    // Without O_CREAT a file that vanished since the check is not made again. O_NOFOLLOW makes the
    // open fail on a symbolic link, which then goes to the removal below.
    const FileHandle fd(open_retry(path, O_WRONLY | O_NOFOLLOW));
    if (!fd.ok() || !fd_truncate(fd.get(), 0))
        mail_remove_file(path);
}

int mail_user_get(int serial, USER& out)
{
    // Zero means a live copy was found and is now locked, so this path has to unlock it before
    // returning.
    if (user_lock_online(serial, &out) == 0) {
        user_unlock_online(&out);
        return 0;
    }
    return user_get(serial, &out);
}

int mail_msg(std::string_view key)
{
    return message_index(key);
}

int mail_put_msg(std::string_view key)
{
    return put_msg(message_index(key));
}

} // namespace kavo
