#include "bridge/protocol/call_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <utility>
#include <vector>

#include "bridge/protocol/json_text.hpp"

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

// One pass over the text for the depth bound. Only brackets outside strings
// count.
std::optional<std::string> scan_depth(std::string_view text, std::size_t envelope_levels) {
    std::size_t depth = 0;
    bool in_string = false;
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
                if (++depth > max_json_depth + envelope_levels) return depth_error(i);
                break;
            case ']':
            case '}':
                // Unbalanced text is the parser's to refuse; never wrap below zero.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return std::nullopt;
}

Expected<json, std::string> parse_json(std::string_view text) {
    try {
        return json::parse(text);
    } catch (const json::exception& failure) {
        return unexpected(std::string(failure.what()));
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends the code point as UTF-8.
void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// The length of the well-formed UTF-8 sequence that starts at text[at] with
// a byte of 0x80 or above, or 0 when it is not one (an overlong form, a
// surrogate, a code point past U+10FFFF, a stray or missing continuation).
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    const auto in = [](unsigned value, unsigned low, unsigned high) {
        return value >= low && value <= high;
    };
    const unsigned first = byte(at);
    const unsigned second = byte(at + 1);
    if (in(first, 0xC2, 0xDF)) return in(second, 0x80, 0xBF) ? 2 : 0;
    if (in(first, 0xE0, 0xEF)) {
        const unsigned low = first == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = first == 0xED ? 0x9F : 0xBF;
        return in(second, low, high) && in(byte(at + 2), 0x80, 0xBF) ? 3 : 0;
    }
    if (in(first, 0xF0, 0xF4)) {
        const unsigned low = first == 0xF0 ? 0x90 : 0x80;
        const unsigned high = first == 0xF4 ? 0x8F : 0xBF;
        return in(second, low, high) && in(byte(at + 2), 0x80, 0xBF) && in(byte(at + 3), 0x80, 0xBF)
                   ? 4
                   : 0;
    }
    return 0;
}

// Reads a call's JSON straight into a value, in one pass, and packs the long
// byte arrays on the way: objects, arrays, strings (escapes and UTF-8
// included), numbers, true, false and null. What it reads is exactly the
// library's value (non-negative integers unsigned, negative ones signed,
// fractions as doubles, a repeated key's last value). At anything it cannot
// vouch for (text that is no JSON, malformed UTF-8, a lone surrogate, an
// integer of more than 18 digits, a number out of a double's range) it gives
// up, and the JSON library reads the text and gives its own value or its own
// error. It skips the library's lexer, which copies the text character by
// character into a buffer of its own, and its parser's stacks; every byte is
// looked at a bounded number of times, whatever the text.
class CallReader {
  public:
    CallReader(std::string_view text, std::size_t min_size) : m_text(text), m_min_size(min_size) {}

    std::optional<json> read() {
        json value;
        if (!value_at(value)) return std::nullopt;
        skip();
        if (m_at != m_text.size()) return std::nullopt;
        return value;
    }

    bool packed() const { return m_packed; }

  private:
    char peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }
    void skip() { m_at = skip_blanks(m_text, m_at); }

    bool literal(std::string_view word) {
        if (m_text.substr(m_at, word.size()) != word) return false;
        m_at += word.size();
        return true;
    }

    // Four hex digits at m_at.
    bool hex4(std::uint32_t& code) {
        if (m_text.size() - m_at < 4) return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(m_text[m_at + i]);
            if (digit < 0) return false;
            code = code * 16 + static_cast<std::uint32_t>(digit);
        }
        m_at += 4;
        return true;
    }

    // At the backslash.
    bool escape(std::string& out) {
        ++m_at;
        if (m_at >= m_text.size()) return false;
        const char c = m_text[m_at++];
        switch (c) {
            case '"':
            case '\\':
            case '/':
                out.push_back(c);
                return true;
            case 'b':
                out.push_back('\b');
                return true;
            case 'f':
                out.push_back('\f');
                return true;
            case 'n':
                out.push_back('\n');
                return true;
            case 'r':
                out.push_back('\r');
                return true;
            case 't':
                out.push_back('\t');
                return true;
            case 'u':
                break;
            default:
                return false;
        }
        std::uint32_t code = 0;
        if (!hex4(code)) return false;
        if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate alone
        if (code >= 0xD800 && code <= 0xDBFF) {
            // Only a pair stands for a character.
            std::uint32_t low = 0;
            if (m_text.substr(m_at, 2) != "\\u") return false;
            m_at += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, code);
        return true;
    }

    // At the opening quote.
    bool string_at(std::string& out) {
        std::size_t run = ++m_at;
        while (m_at < m_text.size()) {
            const auto c = static_cast<unsigned char>(m_text[m_at]);
            if (is_plain_string_byte(c)) {
                ++m_at;
                continue;
            }
            out.append(m_text.data() + run, m_at - run);
            if (c == '"') {
                ++m_at;
                return true;
            }
            if (c == '\\') {
                if (!escape(out)) return false;
            } else if (c >= 0x80) {
                const std::size_t length = utf8_sequence(m_text, m_at);
                if (length == 0) return false;
                out.append(m_text.data() + m_at, length);
                m_at += length;
            } else {
                return false;  // a control character
            }
            run = m_at;
        }
        return false;
    }

    std::size_t digits() {
        const std::size_t start = m_at;
        while (digit_at(m_text, m_at) <= 9) ++m_at;
        return m_at - start;
    }

    bool number_at(json& out) {
        const std::size_t start = m_at;
        const bool negative = peek() == '-';
        if (negative) ++m_at;
        const std::size_t first_digit = m_at;
        const std::size_t whole = digits();
        if (whole == 0 || (whole > 1 && m_text[first_digit] == '0')) return false;
        bool fraction = false;
        if (peek() == '.') {
            ++m_at;
            if (digits() == 0) return false;
            fraction = true;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++m_at;
            if (peek() == '+' || peek() == '-') ++m_at;
            if (digits() == 0) return false;
            fraction = true;
        }
        if (fraction) {
            // Correctly rounded, as the library's strtod is. Past a double's
            // range the library has its own word for it.
            double value = 0;
            const auto [end, error] =
                std::from_chars(m_text.data() + start, m_text.data() + m_at, value);
            if (error != std::errc() || end != m_text.data() + m_at || !std::isfinite(value)) {
                return false;
            }
            out = value;
            return true;
        }
        // Longer integers may not fit; the library decides what they become.
        if (whole > 18) return false;
        std::uint64_t value = 0;
        for (std::size_t i = first_digit; i < m_at; ++i) {
            value = value * 10 + static_cast<unsigned>(m_text[i] - '0');
        }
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

    // At '[': an array of plain integers from 0 to 255, read as bytes. The
    // attempt stops at the first element that is anything else, which is
    // then read as the general array it is: no byte is read more than twice.
    bool byte_array_at(json& out) {
        m_bytes.clear();
        const std::size_t close = read_byte_array(m_text, m_at, m_bytes);
        if (close == std::string_view::npos) return false;
        m_at = close + 1;
        if (m_bytes.size() >= m_min_size) {
            out = json::binary(std::exchange(m_bytes, {}), packed_bytes_subtype);
            m_packed = true;
        } else {
            out = json::array();
            auto& array = out.get_ref<json::array_t&>();
            array.reserve(m_bytes.size());
            for (const std::uint8_t byte : m_bytes) array.emplace_back(std::uint64_t{byte});
        }
        return true;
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
                if (m_min_size > 0 && byte_array_at(out)) return true;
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
    std::size_t m_min_size;
    bool m_packed = false;
    std::vector<std::uint8_t> m_bytes;  // scratch of byte_array_at
};

// Packs, in a value the library read, every array that the call reader
// would have packed: at least `min_size` elements, each an unsigned integer
// of at most 255 (the library reads plain digits, and only those, as
// unsigned). True when it packed one.
bool pack_byte_arrays(json& value, std::size_t min_size) {
    if (value.is_object()) {
        bool packed = false;
        for (auto& [key, member] : value.get_ref<json::object_t&>()) {
            packed = pack_byte_arrays(member, min_size) || packed;
        }
        return packed;
    }
    if (!value.is_array()) return false;
    auto& array = value.get_ref<json::array_t&>();
    const bool bytes = array.size() >= min_size && std::ranges::all_of(array, [](const json& e) {
                           return e.is_number_unsigned() && e.get<std::uint64_t>() <= 255;
                       });
    if (!bytes) {
        bool packed = false;
        for (json& element : array) packed = pack_byte_arrays(element, min_size) || packed;
        return packed;
    }
    json::binary_t packed;
    packed.reserve(array.size());
    for (const json& element : array) {
        packed.push_back(static_cast<std::uint8_t>(element.get<std::uint64_t>()));
    }
    packed.set_subtype(packed_bytes_subtype);
    value = json::binary(std::move(packed));
    return true;
}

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
    return scan_depth(text, envelope_levels);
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
    if (auto error = scan_depth(text, envelope_levels)) return unexpected(std::move(*error));
    min_size = std::max<std::size_t>(min_size, 1);
    CallReader reader(text, min_size);
    if (auto value = reader.read()) return PageJson{std::move(*value), reader.packed()};
    // Anything else, or text that is no JSON, gets the library's own
    // verdict, word for word, and its arrays packed as the reader would.
    auto value = parse_json(text);
    if (!value) return unexpected(std::move(value).error());
    const bool packed = pack_byte_arrays(*value, min_size);
    return PageJson{std::move(*value), packed};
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
