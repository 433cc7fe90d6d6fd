// Files the web server sends again and again (static files, page files and
// templates) kept in memory: a path is resolved under its root once, a file
// is read once, and read again only when it changes (size or time differ),
// so a request costs one stat and no directory scan.
#pragma once

#include "platform/dir_list.h"

#include <memory>
#include <string>
#include <string_view>

namespace kavo {

// Files larger than this are not kept; they are sent from the disk.
constexpr std::int64_t file_cache_file_max = 4 * 1024 * 1024;

// Resolves rel (a relative path with '/') under root: the joined path,
// normalised with its links followed, must lie under root. Names are matched
// exactly, else case-insensitively per component. The resolved path, or ""
// when there is no such entry under root.
std::string www_resolve_under(std::string_view root, std::string_view rel);

// rel resolved under root as www_resolve_under does (links followed, the
// result under root, names matched exactly, else case-insensitively), the
// answer kept until the file it names is gone. "" when there is none;
// otherwise stamp is the resolved file's, taken now.
std::string www_resolve_cached(std::string_view root, std::string_view rel, FileStamp& stamp);

// The content of the regular file at path (a resolved path) whose stamp the
// caller has just taken: kept while the stamp stays the same. nullptr when
// it cannot be read or is larger than file_cache_file_max.
std::shared_ptr<const std::string> www_file_bytes(const std::string& path, const FileStamp& stamp);

// Forgets everything kept (tests; a changed document root).
void www_cache_clear();

} // namespace kavo
