// Host name and local IPv4 addresses through gethostname and getaddrinfo.
#include "platform/local_host.h"

#include <algorithm>
#include <array>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kavo {
namespace {

LocalHostError resolver_error(int code)
{
    switch (code) {
    case EAI_NONAME:
        return LocalHostError::not_found;
    case EAI_AGAIN:
        return LocalHostError::dns_down;
    case EAI_FAIL:
        return LocalHostError::unrecoverable;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return LocalHostError::no_data;
#endif
    default:
        return LocalHostError::other;
    }
}

} // namespace

LocalHost local_host_lookup(std::size_t max_addresses)
{
    LocalHost out;
    std::array<char, 256> name{};
    // The array starts zeroed and its last byte is held back, so even a cut-off name ends in a
    // NUL.
    if (::gethostname(name.data(), name.size() - 1) != 0) {
        out.error = LocalHostError::no_name;
        return out;
    }
    out.name = name.data();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Asking for one socket type keeps the resolver from listing an address again for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const int rc = ::getaddrinfo(out.name.c_str(), nullptr, &hints, &res);
    if (rc != 0) {
        // The name stays filled in on this path, and there is no result list to free.
        out.error = resolver_error(rc);
        return out;
    }
    // The limit is checked before each entry, so a max_addresses of 0 gives an empty list with
    // error none.
    for (addrinfo* ai = res; ai && out.addresses.size() < max_addresses; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in))
            continue;
        const auto* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        const Ipv4 a = ntohl(sa->sin_addr.s_addr);
        if (std::find(out.addresses.begin(), out.addresses.end(), a) == out.addresses.end())
            out.addresses.push_back(a);
    }
    ::freeaddrinfo(res);
    return out;
}

} // namespace kavo
