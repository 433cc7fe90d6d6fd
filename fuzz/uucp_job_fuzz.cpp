// Fuzz target: received UUCP execute files and the spool names made of what
// they name. An rmail job always has plain recipients, and every mapped name
// is one valid 8.3 file directly in the server's (type letter's) directory.
#include "network/internet/inet_message.h"
#include "network/internet/uucp_job.h"
#include "network/internet/uucp_names.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check_mapped(std::string_view name)
{
    using namespace kavo;
    const auto path = uucp_map_name("spool", "gate", "alpha", name);
    if (!path)
        return;
    constexpr std::string_view root = "spool/gate/";
    if (path->compare(0, root.size(), root) != 0)
        std::abort();
    std::string_view rest = std::string_view(*path).substr(root.size());
    if (rest.size() > 2 && rest[1] == '/')
        rest.remove_prefix(2);
    if (rest.find('/') != std::string_view::npos || !uucp_valid_dos_name(rest))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kavo;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const UucpJob job = uucp_parse_job(text);
    if (job.kind == UucpJob::Rmail) {
        if (job.recipients.empty() || job.data_name.empty())
            std::abort();
        for (const std::string& r : job.recipients)
            if (!mail_address_plain(r, true))
                std::abort();
        check_mapped(job.data_name);
        const UucpJob again = uucp_parse_job(uucp_job_with_recipients(text, job, job.recipients));
        if (again.kind != UucpJob::Rmail || again.recipients != job.recipients)
            std::abort();
    }
    check_mapped(text.substr(0, 64));
    std::string dos;
    if (uucp_dos_name(dos, text.substr(0, 40), 52) == 0 && !uucp_valid_dos_name(dos))
        std::abort();
    return 0;
}
