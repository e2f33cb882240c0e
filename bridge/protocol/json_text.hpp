#pragma once
// JSON text written for the page. Strings that are not valid UTF-8 (a path
// from the environment, a JSON reader's message quoting the bytes it stopped
// at) are written with replacement characters: JSON cannot carry them, and
// the writer would otherwise throw.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>

namespace halvenor::bridge {

// A byte that stands for itself inside a JSON string, both when the library
// reads it and when it writes it: printable ASCII and DEL, but no quote or
// backslash.
constexpr bool is_plain_string_byte(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// Writes the value as the library's compact dump() would, for the plain
// values that replies nearly always are: objects, arrays, integers, true,
// false, null and strings of plain bytes (is_plain_string_byte).
// Returns false, with `out` in an unspecified state, at anything else
// (fractions, escapes, non-ASCII text, binary values), which the library then
// writes. The library's writer sets up a locale and an output adapter of its
// own for every value, a large part of a small reply's cost.
bool write_plain_json(const nlohmann::json& value, std::string& out);

template <class Json>
std::string safe_dump(const Json& value) {
    if constexpr (std::is_same_v<Json, nlohmann::json>) {
        std::string out;
        if (write_plain_json(value, out)) return out;
    }
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A JavaScript (and JSON) string literal holding the text.
inline std::string js_string(std::string_view text) {
    return safe_dump(nlohmann::json(std::string(text)));
}

}  // namespace halvenor::bridge
