// The policy and add slots of the board and pool categories.
#include "messages/frame/area_category.h"

#include "areas/tree/access.h"
#include "areas/tree/area_tree.h"
#include "areas/tree/directory_area.h"
#include "core/term/message_text.h"
#include "core/term/questions.h"
#include "core/term/term_output.h"

namespace kavo {

void category_policy(BDATA* category, int help_msg)
{
    // Any result but 1 from the policy file brings the help text, which is told whether the caller
    // is a sysop.
    if (dir_policy_file(category) != 1)
        put_help(help_msg, access_is_sysop());
}

int category_add(const CategoryKind& kind)
{
    if (!access_is_sysop())
        return 1;
    if (ask_yes(kind.adding) != 1)
        return 0;
    BDATA fresh;
    BDATA* a = area_first_free(kind.records, fresh);
    if (a == nullptr) {
        term_puts(kind.full);
        return 0;
    }
    // Tested before prepare, so without a dialog nothing is filled in.
    if (area_hooks.area_modify_new == nullptr) {
        msg_typeoff();
        return 0;
    }
    // Works on the blank alone; a, the table's record, is passed on only as the dialog's target.
    kind.prepare(fresh);
    area_hooks.area_modify_new(a, fresh);
    return 0;
}

} // namespace kavo
