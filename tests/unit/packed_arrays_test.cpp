// The fast reader of byte arrays against the general JSON reader: whatever
// the text, the value (once unpacked) and every error text must be the
// general reader's, and the bytes a command reads must be the ones the
// general reader's numbers give.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "bridge/protocol/call_reader.hpp"
#include "bridge/protocol/json_text.hpp"
#include "bridge/protocol/request.hpp"
#include "bridge/protocol/scripts.hpp"
#include "bridge/resources/image.hpp"
#include "tests/json_same.hpp"

namespace halvenor::bridge {
namespace {

using nlohmann::json;

// "[first,first+1,...]" with `count` elements cycling through 0..255, joined
// by `separator`.
std::string byte_list(std::size_t count, std::string_view separator = ",", unsigned first = 0) {
    // With `first` 250 the numbers run 250 to 255 and then start again at 0. A count of 0 gives
    // "[]".
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) text += separator;
        text += std::to_string((first + i) % 256);
    }
    return text + "]";
}

// `count` copies of `element`, joined by commas.
std::string repeated(std::size_t count, std::string_view element) {
    std::string text;
    // The inner += returns `text`, so the comma and the element are appended in one expression; a
    // count of 3 with "0" gives "0,0,0". There are no brackets, so callers that need an array add
    // them.
    for (std::size_t i = 0; i < count; ++i) (text += i ? "," : "") += element;
    return text;
}

// A byte list whose element at `at` is written as `element`.
std::string byte_list_with(std::size_t count, std::size_t at, std::string_view element) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) text += ",";
        // `element` goes in as raw text and need not be valid JSON: "07" or ",4" makes the list
        // malformed at exactly that place. The other elements keep the value of their index modulo
        // 256.
        text += i == at ? std::string(element) : std::to_string(i % 256);
    }
    return text + "]";
}

// The member after the array makes a reader carry on past the closing bracket.
std::string body_with(const std::string& rgba) { return "{\"rgba\":" + rgba + ",\"width\":1}"; }

// What the general reader gives for the body's `rgba`, or its error text.
std::string general_bytes(const json& body) {
    // Throws when `rgba` is absent, so callers look for the member first. The array may be packed
    // or made of plain numbers.
    auto bytes = json_bytes(body.at("rgba"));
    // Bytes and refusals both become a string, so one comparison covers them; the "error: " prefix
    // keeps a refusal from passing for a list of numbers.
    return bytes ? json(*bytes).dump() : "error: " + bytes.error();
}

struct Case {
    const char* name;
    std::string text;
    // Compared only when the general reader accepts the text. The rows that hold a full byte array
    // next to malformed text say true, but the test leaves them before it looks at this field.
    bool packs;  // whether the fast reader packs something (at the default size)
};

std::vector<Case> cases() {
    // The shortest list that is packed by default. Rows built with `n` sit on the limit and the
    // one with n - 1 just below it, so they follow if the constant changes.
    constexpr std::size_t n = packed_array_min_size;
    // Raw string rows keep their backslashes, so the JSON reader sees the escapes, while "\x.." in
    // ordinary literals puts the byte itself into the text. The row with a NUL passes its length,
    // 5, because a string built from the bare pointer would stop at the NUL. The row of zeros
    // keeps only the opening bracket of a byte list and replaces all that follows; the one with
    // blanks drops that bracket and supplies its own.
    return {
        // Valid byte arrays.
        {"shortest packed", body_with(byte_list(n)), true},
        {"one short of packed", body_with(byte_list(n - 1)), false},
        {"blanks everywhere",
         " {\"rgba\" : [ \n" + byte_list(n, " ,\t\r\n ").substr(1) + " , \"width\":1}\n", true},
        {"all values", body_with(byte_list(4 * n, ",", 250)), true},
        {"zeros", body_with(byte_list(n).replace(1, std::string::npos, repeated(n, "0") + "]")), true},
        {"top level", byte_list(n), true},
        {"two arrays and a nested one", "{\"a\":" + byte_list(n) + ",\"b\":[" + byte_list(n, ",", 7) + ",\"x\"],\"rgba\":" + byte_list(n + 1) + "}", true},
        {"in a string", "{\"rgba\":\"" + byte_list(n) + "\"}", false},
        {"after a string with brackets and escapes", "[\"]\\\"[\"," + byte_list(n) + "]", true},
        // Out of range.
        {"256 last", body_with(byte_list_with(n, n - 1, "256")), false},
        {"1000 first", body_with(byte_list_with(n, 0, "1000")), false},
        {"huge", body_with(byte_list_with(n, 9, "184467440737095516160")), false},
        {"negative", body_with(byte_list_with(n, 3, "-1")), false},
        {"minus zero", body_with(byte_list_with(n, 3, "-0")), false},
        // Not integers.
        {"fraction", body_with(byte_list_with(n, 5, "1.0")), false},
        {"exponent", body_with(byte_list_with(n, 5, "1e2")), false},
        {"capital exponent", body_with(byte_list_with(n, 5, "2E0")), false},
        {"string", body_with(byte_list_with(n, 5, "\"1\"")), false},
        {"boolean", body_with(byte_list_with(n, 5, "true")), false},
        {"null", body_with(byte_list_with(n, n - 1, "null")), false},
        // Nested.
        {"inner array", body_with(byte_list_with(n, 8, "[1,2]")), false},
        {"inner object", body_with(byte_list_with(n, 8, "{}")), false},
        {"array of byte arrays", body_with("[" + byte_list(n) + "," + byte_list(n) + "]"), true},
        // Not JSON: the same error text, positions included.
        {"leading zero", body_with(byte_list_with(n, 4, "07")), false},
        {"trailing comma", body_with(byte_list(n).insert(byte_list(n).size() - 1, ",")), false},
        {"double comma", body_with(byte_list_with(n, 4, ",4")), false},
        {"unclosed", "{\"rgba\":" + byte_list(n).substr(0, 600), false},
        {"bad text after", body_with(byte_list(n)) + "x", true},
        {"bad text before", "{\"rgba\" " + byte_list(n) + "}", true},
        {"bad string after", "{\"rgba\":" + byte_list(n) + ",\"b\":\"\\q\"}", true},
        {"key position", "{" + byte_list(n) + ":1}", true},
        {"too deep", std::string(200, '[') + byte_list(n) + std::string(200, ']'), false},
        // Small bodies, read without the JSON library when they are plain.
        {"plain object", R"({"n":1,"s":"text","t":true,"f":false,"z":null,"a":[1,-2,{}],"o":{"k":[]}})", false},
        {"blanks around everything", " \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\" : { } }\n ", false},
        {"repeated key", R"({"a":1,"b":0,"a":{"c":2}})", false},
        {"escapes", R"({"a":"x\"y\\z\u00e9\n"})", false},
        {"utf-8", "{\"caf\xc3\xa9\":\"\xe2\x82\xac\"}", false},
        {"invalid utf-8", "{\"a\":\"\xff\"}", false},
        {"control character", "{\"a\":\"\x01\"}", false},
        {"delete character", "[\"\x7f\"]", false},
        {"18 digits", "[999999999999999999,-999999999999999999,0,-0]", false},
        {"19 and 20 digits", "[9223372036854775807,18446744073709551615,18446744073709551616,"
                             "-9223372036854775808,-9223372036854775809]", false},
        {"numbers alone", "-0", false},
        {"zero alone", "0", false},
        {"leading zeros", "[00]", false},
        {"fractions and exponents", "[1.5,-0.0,1e3,1E-3,2e+2]", false},
        {"byte order mark", "\xef\xbb\xbf{\"a\":1}", false},
        {"literal run on", "[truex]", false},
        {"literal alone", "true", false},
        {"literal cut short", "[nul]", false},
        {"empty text", "", false},
        {"blanks only", " \n ", false},
        {"unclosed object", "{\"a\":1", false},
        {"missing colon", "{\"a\" 1}", false},
        {"trailing comma in object", "{\"a\":1,}", false},
        {"key not a string", "{1:2}", false},
        {"two values", "1 2", false},
        {"minus alone", "[-]", false},
        {"plus sign", "[+1]", false},
        {"NUL inside", std::string("[1,\0]", 5), false},
        // Strings the reader reads itself, and those it leaves to the library.
        {"every escape", R"(["\"\\\/\b\f\n\r\t","\u0000\u001F\u00e9\u00E9\uFFFF"])", false},
        {"surrogate pair", R"(["\ud83d\ude00","x\uD83D\uDE00y"])", false},
        {"lone high surrogate", R"(["\ud83d"])", false},
        {"lone low surrogate", R"(["\ude00"])", false},
        {"high surrogate then another escape", R"(["\ud83d\u0041"])", false},
        {"high surrogate then text", R"(["\ud83dx"])", false},
        {"short unicode escape", R"(["\u12"])", false},
        {"bad hex", R"(["\u12g4"])", false},
        {"escape cut short", "[\"\\", false},
        {"utf-8 of every length", "[\"a\xc2\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\"]", false},
        {"overlong two bytes", "[\"\xc0\x80\"]", false},
        {"overlong three bytes", "[\"\xe0\x80\x80\"]", false},
        {"encoded surrogate", "[\"\xed\xa0\x80\"]", false},
        {"past U+10FFFF", "[\"\xf4\x90\x80\x80\"]", false},
        {"stray continuation", "[\"\x80\"]", false},
        {"sequence cut short", "[\"\xe2\x82\"]", false},
        {"sequence cut by the end", "[\"\xf0\x9f", false},
        // Numbers the reader reads itself, and those it leaves to the library.
        {"double edges", "[1.7976931348623157e308,-2.2250738585072014e-308,4.9e-324,0.1,"
                         "1e22,123456789.123456789e-5]", false},
        {"past a double", "[1e400]", false},
        {"below a double", "[1e-400]", false},
        {"long integer with a fraction", "[123456789012345678901234567890.5]", false},
        {"fraction without digits", "[1.]", false},
        {"exponent without digits", "[1e]", false},
        {"exponent sign alone", "[1e+]", false},
        // Byte arrays beside what the reader reads itself, and beside what it
        // leaves to the library.
        {"bytes beside escapes and UTF-8",
         "{\"name\":\"caf\xc3\xa9 \\\"x\\\"\",\"scale\":1.5,\"rgba\":" + byte_list(n) + "}", true},
        {"bytes beside a number past a double", "{\"big\":1e999,\"rgba\":" + byte_list(n) + "}", false},
        {"bytes beside a long integer",
         "{\"big\":123456789012345678901,\"rgba\":" + byte_list(n) + "}", true},
        {"bytes after many objects",
         "{\"rows\":[" + repeated(5000, "{}") + "],\"pad\":" + byte_list(n) + "}", true},
        {"bytes in rows of objects",
         "[" + repeated(3, "{\"a\":{},\"b\":" + byte_list(n) + "}") + "]", true},
        // Huge: a million bytes.
        {"a million", body_with(byte_list(1 << 20)), true},
    };
}

TEST(PackedArrays, TheFastReaderAgreesWithTheGeneralReader) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // The reference for both sizes below; it is parsed once and not changed afterwards.
        const auto general = parse_page_json(c.text);
        // The default size is the one `packs` speaks of. With a minimum of 1, short arrays such as
        // [1,2] in the small bodies come into question for packing too, and the outcome must still
        // be the same.
        for (const std::size_t min_size : {packed_array_min_size, std::size_t{1}}) {
            SCOPED_TRACE(min_size);
            // Parsed anew for each size, because the unpacking at the end of the loop changes the
            // value.
            auto fast = parse_page_json_packed(c.text, 0, min_size);
            // The message is evaluated only when the two disagree, and then exactly one side holds
            // an error: the fast one if the general reader succeeded, otherwise the general one. A
            // failure here ends the whole test, since the lines below rely on both sides agreeing.
            ASSERT_EQ(fast.has_value(), general.has_value())
                << (general ? fast.error() : general.error());
            if (!general) {
                // Nothing was parsed, so the text of the error is all there is to compare.
                EXPECT_EQ(fast.error(), general.error());
                continue;
            }
            if (min_size == packed_array_min_size) {
                EXPECT_EQ(fast->has_packed, c.packs);
            }

            // The bytes a command reads from a packed `rgba`, or its refusal.
            if (general->is_object() && general->contains("rgba")) {
                // A copy, because unpacking works in place and the untouched value is needed again
                // for the full unpacking below.
                json kept = fast->value;
                const std::string_view rgba = "rgba";
                // The second argument is a pointer and a length, here a list of one name, which is
                // why the name needs a variable whose address can be taken.
                unpack_byte_arrays_except(kept, {&rgba, 1});
                // `kept` may still hold its bytes packed while the reference holds numbers, so
                // json_bytes has to read both forms to the same bytes or refuse both with the same
                // words.
                EXPECT_EQ(general_bytes(kept), general_bytes(*general));
            }
            unpack_byte_arrays(fast->value);
            // Comparing the dumps alone would not be enough: a signed 1 and an unsigned 1 are both
            // printed as 1.
            EXPECT_TRUE(test_support::same_json(fast->value, *general)) << fast->value.dump();
            EXPECT_EQ(fast->value.dump(), general->dump());
        }
        if (general) {
            // Carries the numbers and strings of the accepted texts through the reply writer as
            // well, beyond the values listed in the next test.
            EXPECT_EQ(safe_dump(*general), general->dump());
        }
    }
}

// The reply writer against the library's: plain values through its own
// path, everything else handed on, the text the same either way.
TEST(PackedArrays, TheReplyWriterWritesWhatTheLibraryWrites) {
    struct WriterCase {
        std::string name;
        json value;
        // Whether write_plain_json is expected to write the value itself and return true.
        bool plain;
    };
    // The json type keeps its keys sorted, so the members given as b, a, c must be written as a,
    // b, c. The integer limits are the two ends of what the library stores as integers, and the -0
    // beside them is an int and so plain 0. DEL counts as plain because JSON does not require it
    // to be escaped. One fraction among plain elements is enough to make the whole array not
    // plain.
    const std::vector<WriterCase> cases = {
        {"empty object", json::object(), true},
        {"empty array", json::array(), true},
        {"echo reply", json{{"n", 1}}, true},
        {"keys in order", json{{"b", true}, {"a", nullptr}, {"c", false}}, true},
        {"nested", json{{"list", {1, -2, json::array(), json::object()}}, {"s", "text ~"}}, true},
        {"integer limits",
         json::array({std::numeric_limits<std::int64_t>::min(),
                      std::numeric_limits<std::uint64_t>::max(), std::int64_t{0}, -0}),
         true},
        {"fraction", json{{"x", 1.5}}, false},
        {"negative zero fraction", json(-0.0), false},
        {"quote", json("say \"hi\""), false},
        {"backslash", json("C:\\dir"), false},
        {"control character", json(std::string("tab\there")), false},
        {"DEL", json(std::string("\x7f")), true},
        {"UTF-8", json("caf\xc3\xa9"), false},
        {"invalid UTF-8", json(std::string("bad \xff byte")), false},
        {"key with an escape", json{{"a\nb", 1}}, false},
        {"bytes", json::binary({1, 2, 3}, packed_bytes_subtype), false},
        {"plain around a fraction", json::array({1, "a", 2.25}), false},
    };
    for (const WriterCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string own;
        EXPECT_EQ(write_plain_json(c.value, own), c.plain);
        // -1 asks for compact text and false leaves UTF-8 unescaped. The replace handler puts
        // U+FFFD in place of invalid bytes, where the default handler would throw on the invalid
        // UTF-8 row.
        const std::string library = c.value.dump(-1, ' ', false, json::error_handler_t::replace);
        if (c.plain) {
            // After a false return `own` is not looked at, as the writer may have stopped half-way
            // through the value.
            EXPECT_EQ(own, library);
        }
        // Holds for both kinds of value: callers of safe_dump must not be able to tell which path
        // was taken. For the bytes row the library writes an object with the bytes and their
        // subtype, not a plain array, so packed values have to be unpacked first if an array is
        // wanted.
        EXPECT_EQ(safe_dump(c.value), library);
    }
}

TEST(PackedArrays, ArraysArePackedWhereTheyStandAndStayPackedOnlyWhereKept) {
    // Three lists of 300: a top-level `rgba`, another `rgba` one level down, and a top-level
    // member with a different name. Between them they separate the effect of the name from that of
    // the depth.
    const std::string text = "{\"rgba\":" + byte_list(300) + ",\"icon\":{\"rgba\":" +
                             byte_list(300, ",", 9) + "},\"list\":" + byte_list(300) + "}";
    auto fast = parse_page_json_packed(text);
    ASSERT_TRUE(fast);
    ASSERT_TRUE(fast->has_packed);
    EXPECT_TRUE(is_packed_bytes(fast->value["rgba"]));
    EXPECT_TRUE(is_packed_bytes(fast->value["icon"]["rgba"]));
    EXPECT_EQ(fast->value["rgba"].get_binary().size(), 300u);
    // This list starts at 9, so finding 9 here shows that the nested bytes were not mixed up with
    // those of the outer list, which start at 0.
    EXPECT_EQ(fast->value["icon"]["rgba"].get_binary()[0], 9);

    const std::string_view keep = "rgba";
    unpack_byte_arrays_except(fast->value, {&keep, 1});
    EXPECT_TRUE(is_packed_bytes(fast->value["rgba"]));
    EXPECT_TRUE(fast->value["icon"]["rgba"].is_array());  // only top-level members are kept
    EXPECT_TRUE(fast->value["list"].is_array());
    // 299 % 256 is 43: the last element is checked after the numbers have wrapped round.
    EXPECT_EQ(fast->value["list"][299], 299 % 256);
    // The general reader stores non-negative integers as unsigned, so unpacked elements have to be
    // of that kind too.
    EXPECT_TRUE(fast->value["list"][299].is_number_unsigned());
}

TEST(PackedArrays, OnlyThePayloadOfAMessageStaysPacked) {
    const std::string bytes = byte_list(300);
    // The payload's list is long enough to be packed, and `rgba` lies directly below the payload,
    // not at the top of the message.
    auto parsed = parse_message("{\"cmd\":\"plugin:image|new\",\"callback\":1,\"error\":2,"
                                "\"payload\":{\"rgba\":" + bytes + "},\"options\":null,"
                                "\"__HALVENOR_INVOKE_KEY__\":\"k\"}",
                                "https://app.example/");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_TRUE(parsed->request.packed_arrays);
    // std::get throws if the body holds something other than JSON, so this also checks which
    // alternative was chosen.
    EXPECT_TRUE(is_packed_bytes(std::get<json>(parsed->request.body)["rgba"]));

    // Envelope fields read as JSON, with the general reader's texts.
    auto options = parse_message("{\"cmd\":\"c\",\"callback\":1,\"error\":2,\"payload\":{},"
                                 "\"options\":" + bytes + ",\"__HALVENOR_INVOKE_KEY__\":\"k\"}",
                                 "https://app.example/");
    ASSERT_FALSE(options);
    // The list must be called an array here, although a packed one is stored as a binary value.
    EXPECT_EQ(options.error(), "invalid type: array for field `options`, expected an object");
    auto whole = parse_message(bytes, "https://app.example/");
    ASSERT_FALSE(whole);
    // The length is the number of elements in the list, so it has to survive packing. The six
    // expected elements match the six members of the envelopes above.
    EXPECT_EQ(whole.error(), "invalid length 300, expected an array of 6 elements");
}

TEST(PackedArrays, BytesAreWrittenBackAsTheJsonWriterWritesThem) {
    std::vector<std::uint8_t> bytes;
    for (int round = 0; round < 3; ++round) {
        // Three rounds of 0 to 255 make 768 bytes, with numbers of one, two and three digits and
        // each change from 255 back to 0.
        for (unsigned value = 0; value < 256; ++value) bytes.push_back(static_cast<std::uint8_t>(value));
    }
    // 0 must give "[]" and 1 gives "[0]", where no comma may appear. 101 ends on the first number
    // with three digits, 100, and the full size takes in all values.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{101}, bytes.size()}) {
        const std::span<const std::uint8_t> some(bytes.data(), size);
        // A plain vector of bytes becomes a JSON array of numbers; only json::binary would make a
        // binary value of it.
        EXPECT_EQ(bytes_json(some), json(std::vector<std::uint8_t>(some.begin(), some.end())).dump());
    }
}

}  // namespace
}  // namespace halvenor::bridge
