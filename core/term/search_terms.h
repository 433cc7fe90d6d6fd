// Search terms asked from the caller for the walks over an area's index
// records: a title and an author, a string or an author with the direction
// of the search.
#pragma once

#include <span>

namespace kavo {

// With a title buffer (64 bytes) "Title :" is asked and folded; then
// "Author:" is asked and resolved to a user serial. 0 terms set; 1 cancelled,
// no such user, or (with a title buffer) both answers empty.
int input_title_author(std::span<char> title, int& author);

// "String:" into TASK.search_text, then the direction. 0 set; 1 cancelled or
// empty.
int input_find_string();

// "Author:" resolved to TASK.search_author, then the direction; the search
// text is emptied. 0 set; 1 cancelled, empty or no such user.
int input_find_author();

} // namespace kavo
