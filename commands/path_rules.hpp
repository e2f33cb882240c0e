#pragma once
// Path arithmetic on text alone: these functions never touch the file system.
// Only "/" separates components; a backslash is an ordinary character that
// merely counts as a trailing separator where noted.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/support/expected.hpp"

namespace halvenor::commands::path_rules {

inline constexpr std::string_view no_parent_error = "path does not have a parent";
inline constexpr std::string_view no_extension_error = "path does not have an extension";
inline constexpr std::string_view no_basename_error = "path does not have a basename";

// Walks the components: a root gives "/", "." is skipped, ".." drops the last
// component of the result (nothing happens when the result is empty or "/"),
// a name is appended after a "/" unless the result is empty or already ends
// in "/" or "\".
std::string normalize_components(std::string_view path);

// `normalize`: the walk above, with "." and ".." kept as they are and a
// trailing separator of `path` kept on a non-empty outcome.
std::string normalize(std::string_view path);

// `join`: the elements joined by "/" and normalized; "." when nothing is left.
std::string join(const std::vector<std::string>& paths);

// `resolve`: the elements applied in turn to the absolute `current_directory`
// (an absolute element replaces everything so far), then normalized.
std::string resolve(std::string_view current_directory, const std::vector<std::string>& paths);

// Appends `path` to `base` as a component; an absolute `path` replaces
// `base`, an empty one leaves it as it is.
std::string push(std::string base, std::string_view path);

// The last component once trailing separators and "." components are
// ignored; none for "/", "." and a path ending in "..".
std::optional<std::string> file_name(std::string_view path);

Expected<std::string, std::string> dirname(std::string_view path);
Expected<std::string, std::string> extname(std::string_view path);
Expected<std::string, std::string> basename(std::string_view path,
                                            const std::optional<std::string>& ext);
bool is_absolute(std::string_view path);

// The page's path below the resource directory: a root becomes "_root_", ".."
// becomes "_up_" and "." is dropped, so the outcome stays inside the directory.
std::string resource_relative(std::string_view path);

// The user directories of a "user-dirs.dirs" text: directory name (MUSIC,
// DOWNLOAD, ...) -> path, with "$HOME/" values placed under `home`.
std::map<std::string, std::string> parse_user_dirs(std::string_view text, std::string_view home);

}  // namespace halvenor::commands::path_rules
