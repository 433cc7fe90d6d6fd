// File mail transfers by Y-modem batch.
#include "network/mail_transfer.h"

#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/editor/line_editor.h"
#include "core/term/line_editing.h"
#include "core/text/fixed_str.h"
#include "core/transfer/xymodem_session.h"
#include "network/mail_files.h"

#include <array>
#include <cstring>

namespace kavo {

int mail_upload(INDEX& rec, std::string_view path)
{
    std::array<char, 64> comment{};
    if (term_gets(message_text(mail_msg("subject")), comment) != 0)
        return 1;
    if (editor(0, 0) == 0)
        return 1;
    INDEX file{};
    // rec is first written below, once the file has arrived, so a cancelled or failed step leaves
    // its title and time as they were.
    if (ymodem_receive(file, path, false, true) < 0)
        return 1;
    // The title: the file name, a NUL, then the comment.
    const std::string_view name = field_view(file.title);
    // Two bytes are kept back, for the NUL after the name and the one after the comment. A name of
    // 10 bytes leaves the comment the field's size less 12.
    const std::size_t name_len = sjis_fit(name, sizeof(rec.title) - 2);
    std::memset(rec.title, 0, sizeof(rec.title));
    std::memcpy(rec.title, name.data(), name_len);
    const std::string_view text = field_view(comment);
    const std::size_t room = sizeof(rec.title) - name_len - 2;
    std::memcpy(rec.title + name_len + 1, text.data(), sjis_fit(text, room));
    rec.attach_time() = file.time;
    return 0;
}

int mail_download(std::string_view path, int, INDEX& rec, const char*)
{
    // A failed file ends the transfer at once. Otherwise the closing call, which carries no file,
    // decides the result.
    if (ymodem_send(&rec, path, 1) != 0)
        return 1;
    return ymodem_send(nullptr, {}, -1);
}

} // namespace kavo
