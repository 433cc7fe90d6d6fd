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
    out.clear();
    const int fd = open_read(path);
    if (fd < 0)
        return false;
    const int64_t size = fd_file_size(fd);
    bool good = size >= 0;
    if (good && size > 0) {
        out.resize(static_cast<std::size_t>(size));
        good = fd_read_at(fd, out.data(), out.size(), 0);
    }
    close_fd(fd);
    if (!good)
        out.clear();
    return good;
}

bool mail_write_file(std::string_view path, std::string_view bytes)
{
    AtomicFileWriter out(path);
    if (!out.ok() || !out.write(bytes) || !out.commit()) {
        out.discard();
        return false;
    }
    return true;
}

bool mail_file_exists(std::string_view path)
{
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
    const FileHandle fd(open_retry(path, O_WRONLY | O_NOFOLLOW));
    if (!fd.ok() || !fd_truncate(fd.get(), 0))
        mail_remove_file(path);
}

int mail_user_get(int serial, USER& out)
{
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
