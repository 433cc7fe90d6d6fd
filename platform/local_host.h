// The name of this machine and its IPv4 addresses, as its resolver gives
// them for that name.
#pragma once

#include "platform/socket.h"

#include <cstddef>
#include <string>
#include <vector>

namespace kavo {

enum class LocalHostError {
    none,
    no_name,        // the system gave no host name
    not_found,      // the name is unknown (EAI_NONAME)
    dns_down,       // a temporary resolver failure (EAI_AGAIN)
    unrecoverable,  // a permanent resolver failure (EAI_FAIL)
    no_data,        // the name has no IPv4 address (EAI_NODATA)
    other,
};

struct LocalHost {
    LocalHostError error = LocalHostError::none;
    std::string name;
    std::vector<Ipv4> addresses; // distinct, in the resolver's order
};

// Takes the host name and resolves it to at most max_addresses IPv4
// addresses.
LocalHost local_host_lookup(std::size_t max_addresses);

} // namespace kavo
