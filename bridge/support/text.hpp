#pragma once
// Small text rules shared by the bridge and the configuration: percent
// decoding, UTF-8 repair and header-value checks.

#include <string>
#include <string_view>

namespace halvenor::text {

// Decodes %XX escapes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Percent-decodes and then repairs the result to valid UTF-8.
std::string percent_decode_lossy(std::string_view text);

// The text without its leading and trailing blanks (spaces and tabs).
std::string_view trim_blanks(std::string_view text);

// True when every byte is visible ASCII or a blank (the HTTP header-value rule).
bool is_visible_ascii(std::string_view value);

// True when the text is valid UTF-8 made only of Unicode letters and digits
// and "-", "/", ":", "_": the character rule of window labels and event names.
bool is_name_text(std::string_view text);

// True when the text is a decimal unsigned 32-bit number (optionally with one leading "+").
bool parse_u32(std::string_view text, unsigned& out, bool allow_plus = true);

}  // namespace halvenor::text
