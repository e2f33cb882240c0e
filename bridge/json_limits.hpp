#pragma once
// Reading JSON that a page sent. The JSON library parses without recursion,
// but copying, comparing and writing a value back recurse once per level, on
// whichever thread does it (the event loop, a task worker). A page can post
// arbitrarily deep text (JSON.stringify allows thousands of levels, and the
// message handler takes any text at all), so the depth is bounded before the
// text is parsed and nothing deeper ever exists on the native side.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/expected.hpp"

namespace halvenor::bridge {

// Arrays and objects may nest this deep. Real call arguments stay within a
// few dozen levels; at this depth the deepest recursion the library does
// stays far below the smallest thread stack even under the sanitizers.
inline constexpr std::size_t max_json_depth = 128;

// "JSON nested deeper than 128 levels (at byte N)", or nullopt when the text
// stays within the bound. Only brackets outside strings count; the text need
// not be valid JSON (the parser judges that afterwards).
// `envelope_levels` more levels are allowed for text that wraps the page's
// value in envelopes of its own, so the value itself may still nest the full
// depth; the text names the bound for the value.
std::optional<std::string> json_depth_error(std::string_view text, std::size_t envelope_levels = 0);

// The depth check, then the JSON reader; the error is the check's text or the
// reader's message.
Expected<nlohmann::json, std::string> parse_page_json(std::string_view text,
                                                      std::size_t envelope_levels = 0);

}  // namespace halvenor::bridge
