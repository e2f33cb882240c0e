#pragma once
// JSON text written for the page. Strings that are not valid UTF-8 (a path
// from the environment, a JSON reader's message quoting the bytes it stopped
// at) are written with replacement characters: JSON cannot carry them, and
// the writer would otherwise throw.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace halvenor::bridge {

template <class Json>
std::string safe_dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A JavaScript (and JSON) string literal holding the text.
inline std::string js_string(std::string_view text) {
    return safe_dump(nlohmann::json(std::string(text)));
}

}  // namespace halvenor::bridge
