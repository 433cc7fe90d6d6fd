// The file transfers of file mail, set by the network's wiring.
#include "network/mail/mail_transfer.h"

namespace kavo {

MailTransferHooks mail_transfer_hooks;

} // namespace kavo
