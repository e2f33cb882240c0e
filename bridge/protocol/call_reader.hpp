#pragma once
// Reading JSON that a page sent. The JSON library parses without recursion,
// but copying, comparing and writing a value back recurse once per level, on
// whichever thread does it (the event loop, a task worker). A page can post
// arbitrarily deep text (JSON.stringify allows thousands of levels, and the
// message handler takes any text at all), so the depth is bounded before the
// text is parsed and nothing deeper ever exists on the native side.
//
// Pixel data and other byte arrays arrive as long arrays of small integers,
// millions of them. Read as JSON, each number becomes a value of its own
// (16 bytes, lexed digit by digit and freed one by one), which costs many
// times what the transport does. The call reader therefore reads such arrays
// straight into bytes, held as a binary value ("packed"), and turns them back
// into arrays of numbers wherever a command reads JSON rather than bytes.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/support/expected.hpp"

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

// Arrays with at least this many elements, each a plain integer from 0 to
// 255 (digits only: no sign, fraction or exponent), are packed. Shorter ones
// cost little either way.
inline constexpr std::size_t packed_array_min_size = 256;

// The subtype that marks a binary value as a packed array of numbers.
inline constexpr std::uint8_t packed_bytes_subtype = 0xB7;

// Whether the value is a packed array.
bool is_packed_bytes(const nlohmann::json& value);

struct PageJson {
    nlohmann::json value;
    bool has_packed = false;  // some array in `value` is packed
};

// parse_page_json, with long byte arrays packed. Once unpacked, the value is
// the one parse_page_json reads, and the errors are its errors, word for word.
// `min_size` is lowered only by tests, to pack short arrays too.
Expected<PageJson, std::string> parse_page_json_packed(
    std::string_view text, std::size_t envelope_levels = 0,
    std::size_t min_size = packed_array_min_size);

// Turns every packed array in the value back into an array of numbers, as
// the JSON reader would have read it.
void unpack_byte_arrays(nlohmann::json& value);

// The same, except for the members of a top-level object named in `keep`:
// those stay packed for a reader that wants their bytes.
void unpack_byte_arrays_except(nlohmann::json& value, std::span<const std::string_view> keep);

}  // namespace halvenor::bridge
