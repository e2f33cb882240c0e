/*
 * Decodes, repairs and checks text that arrives as raw bytes. percent_decode may yield bytes that
 * are not UTF-8; percent_decode_lossy puts its result through the same check and repair that
 * to_valid_utf8 uses. The checks and the number parser answer true or false, and the parser hands
 * its number back through a reference.
 */
#include "bridge/support/text.hpp"

#include <glib.h>

#include <charconv>
#include <cstdint>
#include <memory>

namespace halvenor::text {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A NUL byte fails too, so text that holds one goes on to the repair.
bool is_valid_utf8(std::string_view bytes) {
    return g_utf8_validate_len(bytes.data(), static_cast<gsize>(bytes.size()), nullptr) != FALSE;
}

// Invalid sequences replaced by U+FFFD.
std::string repaired_utf8(std::string_view bytes) {
    std::unique_ptr<gchar, decltype(&g_free)> valid(
        g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())), &g_free);
    return std::string(valid.get());
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must be present: "%41" gives "A", while "%4" and "%zz" are copied as they
        // stand. Decoded bytes are not scanned again, so "%2541" gives "%41".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string to_valid_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    return repaired_utf8(bytes);
}

std::string percent_decode_lossy(std::string_view text) {
    std::string decoded = percent_decode(text);
    // Nearly always valid already: hand the decoded text over without a copy.
    if (is_valid_utf8(decoded)) return decoded;
    return repaired_utf8(decoded);
}

// Space and tab pass, DEL and bytes from 0x80 up fail, and empty text passes.
bool is_visible_ascii(std::string_view value) {
    for (unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    }
    return true;
}

bool is_name_text(std::string_view text) {
    // A NUL byte fails validation too.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
    const char* end = text.data() + text.size();
    // The validation has to come first, because g_utf8_next_char takes its step from the lead byte
    // alone.
    for (const char* cursor = text.data(); cursor < end; cursor = g_utf8_next_char(cursor)) {
        const gunichar c = g_utf8_get_char(cursor);
        if (!g_unichar_isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
    }
    return true;
}

// The result points into the caller's text and must not outlive it; text of blanks alone gives an
// empty view.
std::string_view trim_blanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Writes out only on success. With allow_plus "+42" gives 42, but "++42", "12a" and "4294967296",
// one past the largest value, return false.
bool parse_u32(std::string_view text, unsigned& out, bool allow_plus) {
    if (allow_plus && !text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return false;
    out = value;
    return true;
}

}  // namespace halvenor::text
