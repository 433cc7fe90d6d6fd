// The UUCP system area (system area 10): uucp.dat, the list of network hosts
// that get their Internet mail through this host, with the sysop's list,
// add and del commands; the monthly UUCP log; and the gateway questions the
// mail hand-off asks (whether a network host may use the gateway).
#pragma once

#include "areas/tree/area_record.h"
#include "core/text/formatter.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavo {

constexpr std::size_t uucphost_size = 256;

#pragma pack(push, 1)
struct UUCPHOST {
    int32_t host = 0;   // inter-host network host ID
    int16_t active = 0; // 1 active, 0 switched off
    int16_t deleted = 0;
    uint8_t reserved[248] = {};
};
#pragma pack(pop)
static_assert(sizeof(UUCPHOST) == uucphost_size);
static_assert(offsetof(UUCPHOST, host) == 0);
static_assert(offsetof(UUCPHOST, active) == 4);
static_assert(offsetof(UUCPHOST, deleted) == 6);
static_assert(offsetof(UUCPHOST, reserved) == 8);

void uucphost_encode(const UUCPHOST& h, std::span<uint8_t, uucphost_size> out);
void uucphost_decode(std::span<const uint8_t, uucphost_size> in, UUCPHOST& h);

constexpr const char* uucp_host_file = "uucp.dat";

// The names of the inter-host network, filled by the network's wiring:
// the ID of a host name (0 when the network knows no such host) and the
// name of a host ID (empty when unknown). Empty entries: no host is known.
struct UucpNetNames {
    int32_t (*host_id)(std::string_view name) = nullptr;
    std::string (*host_name)(int32_t id) = nullptr;
};
extern UucpNetNames uucp_net_names;

// Set-up at start-up: slots, the count of hosts (end) and records (next),
// uucp.dat created when missing (fatal error 6 when it cannot be), old log
// names given the extension ".txt".
void uucp_init(BDATA* a);

// A path in the UUCP area's directory.
std::string uucp_path(std::string_view name);

// True when host has an active record that is not deleted: only such hosts
// may send or receive Internet mail through this gateway (a record that is
// switched off or deleted, or a uucp.dat that cannot be read, refuses).
bool uucp_host_allowed(int32_t host);

// Appends one line to this month's UUCP log "ulogYYMM.txt" (a line end is
// added when the text has none). Text from outside is passed as an
// argument of "%s", never as the format.
void uucp_log_text(std::string_view text);
template <class... A>
void uucp_log(std::string_view fmt, const A&... args)
{
    uucp_log_text(str_format(fmt, args...));
}

// Slots.
int uucp_welcome(BDATA* a);
void uucp_policy(BDATA* a);
void uucp_list_hosts(BDATA* a, const char* arg);
int uucp_del(BDATA* a, const char* arg);
int uucp_add(BDATA* a, const char* arg);

} // namespace kavo
