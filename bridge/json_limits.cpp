#include "bridge/json_limits.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "bridge/json_text.hpp"

namespace halvenor::bridge {
namespace {

using nlohmann::json;

std::string depth_error(std::size_t at) {
    return "JSON nested deeper than " + std::to_string(max_json_depth) + " levels (at byte " +
           std::to_string(at) + ")";
}

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_blanks(std::string_view text, std::size_t at) {
    while (at < text.size() && is_json_blank(text[at])) ++at;
    return at;
}

unsigned digit_at(std::string_view text, std::size_t at) {
    return at < text.size() ? static_cast<unsigned>(static_cast<unsigned char>(text[at]) - '0')
                            : 10u;
}

// Reads the array that opens at text[open] into `bytes`, when it is an array
// of plain integers from 0 to 255 and nothing else, and returns the position
// of its ']'. Returns npos for any other array, and for text that is not
// JSON at all: the JSON reader judges those. Whatever follows the digits of
// an element other than a blank, a comma or the ']' ("07", "1.5", "2e3",
// "2555") ends the attempt.
std::size_t read_byte_array(std::string_view text, std::size_t open,
                            std::vector<std::uint8_t>& bytes) {
    constexpr auto other = std::string_view::npos;
    std::size_t at = skip_blanks(text, open + 1);
    if (at < text.size() && text[at] == ']') return at;
    while (true) {
        unsigned value = digit_at(text, at);
        if (value > 9) return other;
        ++at;
        // A leading zero stands alone; at most three digits.
        if (value != 0) {
            for (int more = 0; more < 2; ++more) {
                const unsigned digit = digit_at(text, at);
                if (digit > 9) break;
                value = value * 10 + digit;
                ++at;
            }
        }
        if (value > 255) return other;
        bytes.push_back(static_cast<std::uint8_t>(value));
        at = skip_blanks(text, at);
        if (at >= text.size()) return other;
        if (text[at] == ']') return at;
        if (text[at] != ',') return other;
        at = skip_blanks(text, at + 1);
    }
}

struct PackedArray {
    std::size_t begin = 0;        // its '['
    std::size_t end = 0;          // one past its ']'
    std::size_t close_index = 0;  // how many arrays close before it
    std::vector<std::uint8_t> bytes;
};

struct Scan {
    std::optional<std::string> depth_error;
    std::vector<PackedArray> packed;
};

// One pass over the text: the depth bound, and (with a `min_size`) the arrays
// to pack. Only brackets outside strings count.
Scan scan(std::string_view text, std::size_t envelope_levels, std::size_t min_size) {
    const bool pack = min_size > 0;
    Scan result;
    std::size_t depth = 0;
    std::size_t closed_arrays = 0;
    bool in_string = false;
    std::vector<std::uint8_t> scratch;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;  // the escaped character, whatever it is, is part of the string
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > max_json_depth + envelope_levels) {
                    result.depth_error = depth_error(i);
                    return result;
                }
                if (c == '[' && pack) {
                    scratch.clear();
                    const std::size_t close = read_byte_array(text, i, scratch);
                    if (close != std::string_view::npos) {
                        // Nothing inside can be a string or a bracket: go on
                        // after the array, as the ']' would have.
                        if (scratch.size() >= min_size) {
                            result.packed.push_back({i, close + 1, closed_arrays,
                                                     std::exchange(scratch, {})});
                        }
                        i = close;
                        --depth;
                        ++closed_arrays;
                    }
                }
                break;
            case ']':
                ++closed_arrays;
                [[fallthrough]];
            case '}':
                // Unbalanced text is the parser's to refuse; never wrap below zero.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return result;
}

Expected<json, std::string> parse_json(std::string_view text) {
    try {
        return json::parse(text);
    } catch (const json::exception& failure) {
        return unexpected(std::string(failure.what()));
    }
}

// The text with every packed array written as "[]", and the value read from
// it with those arrays put back as bytes; nullopt when that text does not
// parse (the original text does not either).
std::optional<json> parse_with_packed(std::string_view text, std::vector<PackedArray>& packed) {
    std::string rest;
    std::size_t kept = text.size();
    for (const PackedArray& array : packed) kept -= array.end - array.begin;
    rest.reserve(kept + 2 * packed.size());
    std::size_t from = 0;
    for (const PackedArray& array : packed) {
        rest.append(text.substr(from, array.begin - from)).append("[]");
        from = array.end;
    }
    rest.append(text.substr(from));

    // Arrays close in the same order in both texts: the packed ones held no
    // arrays of their own.
    std::size_t closed_arrays = 0;
    std::size_t next = 0;
    const json::parser_callback_t put_back = [&](int, json::parse_event_t event, json& parsed) {
        if (event != json::parse_event_t::array_end) return true;
        if (next < packed.size() && packed[next].close_index == closed_arrays) {
            parsed = json::binary(std::move(packed[next].bytes), packed_bytes_subtype);
            ++next;
        }
        ++closed_arrays;
        return true;
    };
    try {
        json value = json::parse(rest, put_back);
        if (next != packed.size()) return std::nullopt;
        return value;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// Reads the usual shape of a call's JSON (objects, arrays, ASCII strings
// without escapes, integers of up to 18 digits, true, false and null)
// straight into a value, and gives up at anything else, valid or not: the
// JSON library then reads the text and gives its own value or its own error.
// What it reads is exactly the library's value (non-negative integers
// unsigned, negative ones signed, a repeated key's last value). It skips
// the library's lexer, which copies the text character by character into
// a buffer of its own, and its parser's stacks.
class PlainReader {
  public:
    explicit PlainReader(std::string_view text) : m_text(text) {}

    std::optional<json> read() {
        json value;
        if (!value_at(value)) return std::nullopt;
        skip();
        if (m_at != m_text.size()) return std::nullopt;
        return value;
    }

  private:
    char peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }
    void skip() { m_at = skip_blanks(m_text, m_at); }

    bool literal(std::string_view word) {
        if (m_text.substr(m_at, word.size()) != word) return false;
        m_at += word.size();
        return true;
    }

    // At the opening quote.
    bool string_at(std::string& out) {
        const std::size_t start = ++m_at;
        while (m_at < m_text.size()) {
            const auto c = static_cast<unsigned char>(m_text[m_at]);
            if (c == '"') {
                out.assign(m_text.data() + start, m_at - start);
                ++m_at;
                return true;
            }
            if (!is_plain_string_byte(c)) return false;
            ++m_at;
        }
        return false;
    }

    bool number_at(json& out) {
        const bool negative = peek() == '-';
        if (negative) ++m_at;
        const std::size_t start = m_at;
        std::uint64_t value = 0;
        for (unsigned digit = digit_at(m_text, m_at); digit <= 9; digit = digit_at(m_text, m_at)) {
            value = value * 10 + digit;
            ++m_at;
        }
        const std::size_t digits = m_at - start;
        // A fraction or an exponent after the digits is refused by whoever
        // reads next: an element, a member or the end must follow a value.
        if (digits == 0 || digits > 18 || (digits > 1 && m_text[start] == '0')) return false;
        if (negative) {
            out = -static_cast<std::int64_t>(value);
        } else {
            out = value;
        }
        return true;
    }

    // At an opening bracket: the elements, each read by `element`, separated
    // by commas, up to the `close` bracket.
    template <class Element>
    bool elements(char close, Element element) {
        ++m_at;
        skip();
        if (peek() == close) {
            ++m_at;
            return true;
        }
        while (true) {
            if (!element()) return false;
            skip();
            const char next = peek();
            ++m_at;
            if (next == close) return true;
            if (next != ',') return false;
        }
    }

    bool value_at(json& out) {
        skip();
        switch (peek()) {
            case '{': {
                out = json::object();
                auto& object = out.get_ref<json::object_t&>();
                return elements('}', [&] {
                    skip();
                    std::string key;
                    if (peek() != '"' || !string_at(key)) return false;
                    skip();
                    if (peek() != ':') return false;
                    ++m_at;
                    json member;
                    if (!value_at(member)) return false;
                    object.insert_or_assign(std::move(key), std::move(member));
                    return true;
                });
            }
            case '[': {
                out = json::array();
                auto& array = out.get_ref<json::array_t&>();
                return elements(']', [&] {
                    array.emplace_back();
                    return value_at(array.back());
                });
            }
            case '"': {
                std::string text;
                if (!string_at(text)) return false;
                out = std::move(text);
                return true;
            }
            case 't':
                out = true;
                return literal("true");
            case 'f':
                out = false;
                return literal("false");
            case 'n':
                out = nullptr;
                return literal("null");
            default:
                return number_at(out);
        }
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

void unpack(json& value) {
    if (value.is_binary()) {
        const auto& bytes = value.get_binary();
        json::array_t numbers;
        numbers.reserve(bytes.size());
        for (const std::uint8_t byte : bytes) numbers.emplace_back(std::uint64_t{byte});
        value = std::move(numbers);
    } else if (value.is_structured()) {
        for (json& element : value) unpack(element);
    }
}

}  // namespace

std::optional<std::string> json_depth_error(std::string_view text, std::size_t envelope_levels) {
    return scan(text, envelope_levels, 0).depth_error;
}

Expected<json, std::string> parse_page_json(std::string_view text, std::size_t envelope_levels) {
    if (auto error = json_depth_error(text, envelope_levels)) {
        return unexpected(std::move(*error));
    }
    return parse_json(text);
}

bool is_packed_bytes(const json& value) {
    return value.is_binary() && value.get_binary().has_subtype() &&
           value.get_binary().subtype() == packed_bytes_subtype;
}

Expected<PageJson, std::string> parse_page_json_packed(std::string_view text,
                                                       std::size_t envelope_levels,
                                                       std::size_t min_size) {
    Scan scanned = scan(text, envelope_levels, std::max<std::size_t>(min_size, 1));
    if (scanned.depth_error) return unexpected(std::move(*scanned.depth_error));
    if (!scanned.packed.empty()) {
        if (auto value = parse_with_packed(text, scanned.packed)) {
            return PageJson{std::move(*value), true};
        }
    } else if (auto value = PlainReader(text).read()) {
        // Nothing to pack: the usual shape is read directly.
        return PageJson{std::move(*value), false};
    }
    // Anything else, or text that is no JSON, gets the library's own
    // verdict, word for word.
    auto value = parse_json(text);
    if (!value) return unexpected(std::move(value).error());
    return PageJson{std::move(*value), false};
}

void unpack_byte_arrays(json& value) { unpack(value); }

void unpack_byte_arrays_except(json& value, std::span<const std::string_view> keep) {
    if (!value.is_object()) {
        unpack(value);
        return;
    }
    for (auto& [key, member] : value.get_ref<json::object_t&>()) {
        if (is_packed_bytes(member) && std::ranges::find(keep, key) != keep.end()) continue;
        unpack(member);
    }
}

}  // namespace halvenor::bridge
