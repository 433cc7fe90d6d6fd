// The questions behind the searches over index records: "Title :",
// "Author:", "String:" and the direction.
#include "core/term/search_terms.h"

#include "core/base/task.h"
#include "core/defs/definitions.h"
#include "core/defs/message_numbers.h"
#include "core/files/index_file.h"
#include "core/term/term_input.h"
#include "core/term/term_output.h"
#include "core/text/fixed_str.h"
#include "core/text/sjis.h"

namespace kavo {

namespace {

// Resolves an author ID typed by the caller; 0 none.
int resolve_author(std::string_view id)
{
    // Without this hook no ID can be resolved, and the callers treat each one as an unknown user.
    if (index_area_ops.input_user == nullptr)
        return 0;
    return index_area_ops.input_user(id);
}

// The direction question: 0 with the search direction set, 1 on ^C.
int ask_direction()
{
    TASK& t = *cur_task;
    for (;;) {
        const int k = term_prompt_key(message_text(msg_askfinddirection));
        term_putc('\n');
        if (k == 3 || t.break_flag != 0)
            return 1;
        // The letter gives the direction and its case sets search_all: 'F' sets both fields to 1,
        // 'b' sets both to 0. Other keys ask again.
        if (k == 'f' || k == 'F' || k == 'b' || k == 'B') {
            t.search_forward = (k == 'f' || k == 'F') ? 1 : 0;
            t.search_all = (k == 'F' || k == 'B') ? 1 : 0;
            return 0;
        }
    }
}

} // namespace

int input_title_author(std::span<char> title, int& author)
{
    TASK& t = *cur_task;
    // Cleared first, so author is 0 on a cancelled or failed return, and also when only a title
    // was given.
    author = 0;
    // A title needs room for one character and the terminator; a smaller buffer means that only
    // the author is asked, and then must be given.
    const bool with_title = title.size() >= 2;
    if (with_title) {
        std::span<char> field = title.size() > 64 ? title.first(64) : title;
        if (term_gets("Title :", field) != 0)
            return 1;
        // Folded in place, so the caller gets the folded title and not the text as typed.
        str_fold_buffer(field);
    }
    std::span<char> answer(t.workbuf.data(), 512);
    if (term_gets("Author:", answer) != 0)
        return 1;
    const std::string_view id = field_view(answer.data(), answer.size());
    if (!id.empty()) {
        author = resolve_author(id);
        // An unknown ID fails the whole question even when a title was typed.
        if (author == 0)
            return 1;
    }
    if (with_title && title[0] == '\0' && id.empty())
        return 1;
    if (!with_title && id.empty())
        return 1;
    return 0;
}

int input_find_string()
{
    TASK& t = *cur_task;
    if (term_gets("String:", t.search_text) != 0 || t.search_text[0] == '\0') {
        t.search_text[0] = '\0';
        return 1;
    }
    if (ask_direction() != 0)
        return 1;
    // Clearing the author leaves the string as the only term; input_find_author empties the text
    // in the same way.
    t.search_author = 0;
    return 0;
}

int input_find_author()
{
    TASK& t = *cur_task;
    std::span<char> answer(t.workbuf.data(), 512);
    if (term_gets("Author:", answer) != 0)
        return 1;
    const std::string_view id = field_view(answer.data(), answer.size());
    if (id.empty())
        return 1;
    // Resolved before the direction is asked, because id only points into the shared workbuf.
    const int serial = resolve_author(id);
    if (serial == 0)
        return 1;
    if (ask_direction() != 0)
        return 1;
    // Stored only once the direction is chosen, so ^C there leaves the previous author and text in
    // place.
    t.search_author = serial;
    t.search_text[0] = '\0';
    return 0;
}

} // namespace kavo
