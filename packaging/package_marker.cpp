/*
 * Overwrites the three-letter code of the one package-format marker in an executable file. The new
 * code is checked first, then the whole file is read into memory and searched, and last the code
 * is written through the same stream at the offset found. Old and new code have the same length,
 * so nothing else in the file moves.
 */
#include "packaging/package_marker.hpp"

#include <fstream>
#include <sstream>
#include <utility>

#include "acl/reserved_names.hpp"
#include "commands/app_family.hpp"

namespace halvenor::packaging {
namespace {

constexpr std::string_view prefix = names::package_format_prefix;
constexpr std::size_t code_size = names::package_format_marker.size() - prefix.size();
static_assert(code_size == 3);

bool is_code(std::string_view text) {
    if (text.size() != code_size) return false;
    for (char letter : text) {
        if (letter < 'A' || letter > 'Z') return false;
    }
    return true;
}

}  // namespace

Expected<std::size_t, std::string> find_marker_code(std::string_view image) {
    std::size_t count = 0;
    std::size_t code_at = 0;
    for (std::size_t at = image.find(prefix); at != std::string_view::npos;
         at = image.find(prefix, at + 1)) {
        // A prefix with fewer than three bytes after it yields a shorter text, which is_code turns
        // down by its length.
        if (is_code(image.substr(at + prefix.size(), code_size))) {
            ++count;
            code_at = at + prefix.size();
        }
    }
    if (count == 0) {
        return unexpected("no package-format marker (" + std::string(prefix) +
                          " followed by a three-letter code) in the file");
    }
    if (count > 1) {
        return unexpected(std::to_string(count) +
                          " package-format markers in the file; exactly one is expected");
    }
    return code_at;
}

Expected<std::string, std::string> set_package_format(const std::string& path,
                                                      std::string_view code) {
    // The program's own rule decides which codes name a package format, so a
    // mistyped code fails here rather than in the packaged program.
    if (!is_code(code) || !commands::bundle_type_of(std::string(prefix) + std::string(code))) {
        return unexpected("\"" + std::string(code) + "\" is not a package-format code");
    }
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!file) return unexpected(path + ": cannot open the file for reading and writing");
    std::ostringstream contents;
    contents << file.rdbuf();
    // An empty file sets only failbit on contents, so it passes here and the search reports the
    // missing marker.
    if (file.bad() || contents.bad()) return unexpected(path + ": cannot read the file");
    const std::string image = std::move(contents).str();
    auto code_at = find_marker_code(image);
    if (!code_at) return unexpected(path + ": " + code_at.error());
    std::string previous = image.substr(*code_at, code_size);

    file.clear();
    // A file stream has to be repositioned between reading and writing.
    file.seekp(static_cast<std::streamoff>(*code_at));
    file.write(code.data(), static_cast<std::streamsize>(code.size()));
    // Flushing brings a failed write into the stream state before it is tested.
    file.flush();
    if (!file) return unexpected(path + ": cannot write the package-format code");
    return previous;
}

}  // namespace halvenor::packaging
