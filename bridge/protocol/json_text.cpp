/*
 * Writes a JSON value by walking it recursively and appending to one shared string. The first
 * value or key it cannot write plainly makes every level return false at once, leaving partial
 * text behind. safe_dump then abandons that text and has the library write the whole value again.
 */
#include "bridge/protocol/json_text.hpp"

#include <charconv>

namespace halvenor::bridge {
namespace {

// Checks every byte before appending, so no escaping is needed: a"b fails at its quote with
// nothing added.
bool plain_string(const std::string& text, std::string& out) {
    for (const char c : text) {
        if (!is_plain_string_byte(static_cast<unsigned char>(c))) return false;
    }
    out.push_back('"');
    out.append(text);
    out.push_back('"');
    return true;
}

template <class Integer>
void integer(Integer number, std::string& out) {
    // The longest 64-bit values, 18446744073709551615 and -9223372036854775808, take 20
    // characters, so to_chars cannot run out of room.
    char digits[24];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), number);
    out.append(digits, written.ptr);
}

}  // namespace

bool write_plain_json(const nlohmann::json& value, std::string& out) {
    using Kind = nlohmann::json::value_t;
    switch (value.type()) {
        case Kind::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
                // The comma goes before each member but the first, so an empty object comes out as
                // {}.
                if (!first) out.push_back(',');
                first = false;
                if (!plain_string(key, out)) return false;
                out.push_back(':');
                if (!write_plain_json(member, out)) return false;
            }
            out.push_back('}');
            return true;
        }
        case Kind::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) out.push_back(',');
                first = false;
                if (!write_plain_json(element, out)) return false;
            }
            out.push_back(']');
            return true;
        }
        case Kind::string:
            return plain_string(value.get_ref<const std::string&>(), out);
        // Kept apart from signed numbers: values above 9223372036854775807 do not fit
        // std::int64_t.
        case Kind::number_unsigned:
            integer(value.get<std::uint64_t>(), out);
            return true;
        case Kind::number_integer:
            integer(value.get<std::int64_t>(), out);
            return true;
        case Kind::boolean:
            out.append(value.get<bool>() ? "true" : "false");
            return true;
        case Kind::null:
            out.append("null");
            return true;
        default:
            // Fractions, binary values and discarded values.
            return false;
    }
}

}  // namespace halvenor::bridge
