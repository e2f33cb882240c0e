/*
 * Converts between version texts such as "1.4.0-rc.1+b7" and Version values. The parser peels the
 * text from the right: first what follows '+', then what follows '-', then the three dotted
 * numbers, checking each piece on the way. A piece that fails ends the parse with nullopt, so the
 * caller gets a complete Version or none. to_string joins the pieces again in the same order.
 */
#include "src/core/version.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace halvenor::config {
namespace {

bool is_digits(std::string_view text) {
    return !text.empty() &&
           std::ranges::all_of(text, [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::optional<std::uint64_t> numeric_part(std::string_view text) {
    // A lone "0" passes; "01" and an empty text do not.
    if (!is_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number past 64 bits, such as 18446744073709551616, makes from_chars report an error
    // instead of wrapping round.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Dot-separated identifiers of ASCII alphanumerics and hyphens, none empty.
bool valid_identifiers(std::string_view text, bool reject_leading_zero_numbers) {
    if (text.empty()) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Catches a trailing dot too: "a." leaves an empty last part.
        if (part.empty()) return false;
        if (!std::ranges::all_of(part, [](unsigned char c) { return std::isalnum(c) || c == '-'; })) {
            return false;
        }
        // With the flag set "rc.01" is refused, while "rc.0" and "rc.0a" pass.
        if (reject_leading_zero_numbers && is_digits(part) && part.size() > 1 && part[0] == '0') {
            return false;
        }
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

std::string Version::to_string() const {
    std::string text =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) text += "-" + pre_release;
    if (!build.empty()) text += "+" + build;
    return text;
}

std::optional<Version> parse_version(std::string_view text) {
    Version version;
    // The '+' is cut first because build text may hold hyphens: in "1.0.0+a-b" the '-' belongs to
    // the build.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        version.build = std::string(text.substr(plus + 1));
        if (!valid_identifiers(version.build, false)) return std::nullopt;
        text = text.substr(0, plus);
    }
    if (const auto minus = text.find('-'); minus != std::string_view::npos) {
        version.pre_release = std::string(text.substr(minus + 1));
        if (!valid_identifiers(version.pre_release, true)) return std::nullopt;
        text = text.substr(0, minus);
    }
    const auto first = text.find('.');
    const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto major = numeric_part(text.substr(0, first));
    const auto minor = numeric_part(text.substr(first + 1, second - first - 1));
    const auto patch = numeric_part(text.substr(second + 1));
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

}  // namespace halvenor::config
