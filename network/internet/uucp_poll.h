// The UUCP poll: whether one is due, the run of the outside UUCP program
// (or the host's end with exit code 255 for an outside script to run it),
// and the delivery of the rmail jobs that arrived in the spool.
#pragma once

#include <cstdint>
#include <string>

namespace kavo {

// The incoming-mail processing that takes one received mail file for one
// recipient (the address may be rewritten in place). The result is a
// ReceiveResult: done (a bounce counts), later (the job waits for the next
// poll) or refused for good (the recipient leaves the job). Filled by the
// network's wiring.
struct UucpDelivery {
    int (*receive)(std::string& to, const std::string& path) = nullptr;
};
extern UucpDelivery uucp_delivery;

// The spool's directories: the mail server's directory, its outgoing
// command files ("C"), its received execute files ("X") and the execute
// files set aside as malformed ("bad").
std::string uucp_server_dir();

// 1 when a poll is due at time t with local hour hour (0-23).
int uucp_poll_due_at(uint32_t t, int hour);
// 1 when a poll is due now.
int uucp_poll_due();

// Records the poll time, logs it, runs uucp_cmd (or ends the host with exit
// code 255 when there is none) and delivers what arrived.
void uucp_poll();

// Processes the execute files of the spool in name order.
void uucp_deliver();

} // namespace kavo
