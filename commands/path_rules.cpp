/*
 * Splits paths into pieces between "/" and rebuilds them as text, which gives the path commands
 * their results and the directory lookup its building blocks. The functions differ mainly in how
 * they treat "..": the normalizing ones remove the component before it, dirname and push keep it,
 * and resource_relative renames it. Pieces are views into the caller's text, so results are copied
 * into new strings before they leave. The user-dirs parser uses the same push to place entries
 * below home.
 */
#include "commands/path_rules.hpp"

#include "bridge/support/text.hpp"

namespace halvenor::commands::path_rules {
namespace {

constexpr char separator = '/';
constexpr std::string_view home_prefix = "$HOME/";
constexpr std::string_view user_dir_key_prefix = "XDG_";
constexpr std::string_view user_dir_key_suffix = "_DIR";
constexpr std::string_view resource_root = "_root_";
constexpr std::string_view resource_up = "_up_";

// Also accepts a backslash, unlike pieces(), which splits at "/" only. Normalizing "a\/b"
// therefore gives "a\b", with no "/" put back after the backslash.
bool ends_in_separator(std::string_view text) {
    return !text.empty() && (text.back() == '/' || text.back() == '\\');
}

// The non-empty pieces between separators, in order.
std::vector<std::string_view> pieces(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // `start` may equal the size, after a final "/" or for an empty path; that pass finds nothing
    // to add. When no separator is left, `end` becomes the size and `start` moves one past it,
    // which ends the loop.
    while (start <= path.size()) {
        std::size_t end = path.find(separator, start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Drops the last component: "/a" -> "/", "a" -> "", "/" and "" stay.
void pop_component(std::string& result) {
    if (result.empty() || result == "/") return;
    const std::size_t last = result.rfind(separator);
    if (last == std::string::npos) {
        result.clear();
    } else {
        // "/a/b" is cut at index 2 to "/a". For "/a" the separator is at index 0 and one character
        // is kept, so a rooted path stays rooted.
        result.resize(last == 0 ? 1 : last);
    }
}

// Inside the quotes a backslash takes the next character literally.
std::string unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            // A lone backslash at the end has nothing to escape and is dropped.
            if (++i == text.size()) break;
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

std::string normalize_components(std::string_view path) {
    std::string result;
    if (path.starts_with(separator)) result.push_back(separator);
    for (std::string_view piece : pieces(path)) {
        if (piece == ".") continue;
        if (piece == "..") {
            // Excess ".." pieces vanish, since popping an empty result does nothing: "a/../../b"
            // gives "b".
            pop_component(result);
            continue;
        }
        if (!result.empty() && !ends_in_separator(result)) result.push_back(separator);
        result.append(piece);
    }
    return result;
}

std::string normalize(std::string_view path) {
    // The walk loses the final separator, and the check below restores it: "a/b/../" becomes "a"
    // and then "a/".
    std::string out = normalize_components(path);
    if (out.empty() && path == "..") return "..";
    if (out.empty() && path == ".") return ".";
    // A relative path that collapses to nothing stays empty: a separator
    // added to it would turn it into the root. An outcome that already ends
    // in one ("/") gets no second.
    if (ends_in_separator(path) && !out.empty() && !out.ends_with(separator)) {
        out.push_back(separator);
    }
    return out;
}

// An absolute element does not restart the path here, unlike in push: {"a", "/b"} becomes "a//b/"
// and then "a/b". Empty elements are skipped so that a leading one cannot make the result rooted.
std::string join(const std::vector<std::string>& paths) {
    std::string joined;
    for (const std::string& element : paths) {
        if (element.empty()) continue;
        joined += element;
        if (!ends_in_separator(element)) joined.push_back(separator);
    }
    std::string out = normalize_components(joined);
    return out.empty() ? "." : out;
}

std::string push(std::string base, std::string_view path) {
    if (path.empty()) return base;
    // An empty base takes the path as it is; putting a separator in front would turn a relative
    // path into an absolute one.
    if (path.starts_with(separator) || base.empty()) return std::string(path);
    if (!base.ends_with(separator)) base.push_back(separator);
    base.append(path);
    return base;
}

// Elements are first combined with push and normalized only at the end: "/home/u" with {"../x",
// "./y"} gives "/home/u/../x/./y" and then "/home/x/y".
std::string resolve(std::string_view current_directory, const std::vector<std::string>& paths) {
    std::string path(current_directory);
    for (const std::string& element : paths) path = push(std::move(path), element);
    // Here only "/" separates: a name ending in a backslash is a name like
    // any other in an absolute path of this system.
    std::string result(1, separator);
    for (std::string_view piece : pieces(path)) {
        if (piece == ".") continue;
        if (piece == "..") {
            pop_component(result);
            continue;
        }
        if (!result.ends_with(separator)) result.push_back(separator);
        result.append(piece);
    }
    return result;
}

std::optional<std::string> file_name(std::string_view path) {
    std::optional<std::string_view> last;
    for (std::string_view piece : pieces(path)) {
        // Skipping "." makes "a/b/." name "b". A ".." is remembered, so a path ending in it is
        // recognized below as having no name.
        if (piece != ".") last = piece;
    }
    if (!last || *last == "..") return std::nullopt;
    return std::string(*last);
}

// Removes the last component without resolving "..": "/a/b/" gives "/a", "/a" gives "/", and "a"
// gives an empty text, which is a success. Only a path without components, such as "/" or "", is
// an error.
Expected<std::string, std::string> dirname(std::string_view path) {
    // Components as the path names them: "." counts only in front of a
    // relative path ("./a" has the parent ".").
    const bool rooted = path.starts_with(separator);
    std::vector<std::string_view> components;
    for (std::string_view piece : pieces(path)) {
        if (piece == "." && (rooted || !components.empty())) continue;
        components.push_back(piece);
    }
    if (components.empty()) return unexpected(std::string(no_parent_error));
    components.pop_back();
    std::string parent = rooted ? std::string(1, separator) : std::string();
    for (std::size_t i = 0; i < components.size(); ++i) {
        // No separator goes before the first component, because a rooted parent already starts
        // with one.
        if (i) parent.push_back(separator);
        parent.append(components[i]);
    }
    return parent;
}

Expected<std::string, std::string> extname(std::string_view path) {
    const auto name = file_name(path);
    if (!name) return unexpected(std::string(no_extension_error));
    const std::size_t dot = name->rfind('.');
    // No dot, or only the leading dot of a hidden file's name.
    if (dot == std::string::npos || dot == 0) return unexpected(std::string(no_extension_error));
    // The dot is left out: "a.tar.gz" gives "gz". A name ending in a dot gives an empty extension,
    // not an error.
    return name->substr(dot + 1);
}

Expected<std::string, std::string> basename(std::string_view path,
                                            const std::optional<std::string>& ext) {
    auto name = file_name(path);
    if (!name) return unexpected(std::string(no_basename_error));
    // `ext` is compared as plain text, so its dot matters: "a.txt" without ".txt" is "a", without
    // "txt" it is "a.". An `ext` equal to the whole name leaves an empty result.
    if (ext && name->ends_with(*ext)) name->resize(name->size() - ext->size());
    return std::move(*name);
}

bool is_absolute(std::string_view path) { return path.starts_with(separator); }

// "/../a/./b" becomes "_root_/_up_/a/b". The result never starts with "/", and it is empty for ""
// and ".", which push treats as no change to the base.
std::string resource_relative(std::string_view path) {
    std::string out;
    auto append = [&out](std::string_view component) {
        if (!out.empty()) out.push_back(separator);
        out.append(component);
    };
    if (path.starts_with(separator)) append(resource_root);
    for (std::string_view piece : pieces(path)) {
        if (piece == ".") continue;
        append(piece == ".." ? resource_up : piece);
    }
    return out;
}

// Lines that do not have the expected form are skipped one by one, so a bad line does not cost the
// others. A comment line fails the key check, because its key starts with "#".
std::map<std::string, std::string> parse_user_dirs(std::string_view text, std::string_view home) {
    std::map<std::string, std::string> dirs;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;

        // Only the first "=" divides the line; later ones belong to the value.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = text::trim_blanks(line.substr(0, equals));
        const std::string_view value = text::trim_blanks(line.substr(equals + 1));
        // At least "XDG_" and "_DIR", which must not overlap.
        if (key.size() < user_dir_key_prefix.size() + user_dir_key_suffix.size() ||
            !key.starts_with(user_dir_key_prefix) || !key.ends_with(user_dir_key_suffix)) {
            continue;
        }
        // The length check keeps a single quote character from serving as both the opening and the
        // closing one.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        const std::string_view quoted = value.substr(1, value.size() - 2);

        std::string path;
        // The prefix is tested before unescaping, so an escaped "\$HOME/" is not taken for the
        // home directory.
        if (quoted.starts_with(home_prefix)) {
            // Below home even when the rest starts with another separator.
            std::string rest = unescape(quoted.substr(home_prefix.size()));
            // If only separators or nothing remain, the search finds no position and everything is
            // erased; push then returns home itself. Without this step a rest starting with "/"
            // would replace home.
            rest.erase(0, rest.find_first_not_of(separator));
            path = push(std::string(home), rest);
        } else if (quoted.starts_with(separator)) {
            path = unescape(quoted);
        } else {
            // Relative values, and "$HOME" without a slash after it, are not accepted.
            continue;
        }
        // For "XDG_MUSIC_DIR", 13 characters minus 4 and 4 leave the 5 of "MUSIC".
        const std::string_view name =
            key.substr(user_dir_key_prefix.size(),
                       key.size() - user_dir_key_prefix.size() - user_dir_key_suffix.size());
        // The file is a shell script that sets variables: a later line wins.
        dirs.insert_or_assign(std::string(name), std::move(path));
    }
    return dirs;
}

}  // namespace halvenor::commands::path_rules
