/*
 * Checks how a page's call becomes a request along two routes, and how a command then reads its
 * arguments from it. An HTTP-like request carries the command in its URL and the ids, key and
 * origin in headers; a message carries them in one JSON text, with the origin passed in beside it.
 * Both routes yield the same kind of request, whose body is either JSON or raw bytes. The argument
 * tests fill that body directly, without parsing. The header helpers build on one valid set, so
 * that a test changes just the header it is about.
 */
#include <gtest/gtest.h>

#include "bridge/protocol/args.hpp"
#include "bridge/protocol/request.hpp"

namespace halvenor::bridge {
namespace {

using nlohmann::json;

// The URL's path decodes to "plugin:window|inner_size": %3A is the colon and %7C the bar. The
// default body is valid JSON, so a test that only varies headers cannot fail on its body.
HttpRequest scheme_request(Headers headers, std::string body = "{\"a\":1}") {
    HttpRequest request;
    request.method = "POST";
    request.url = "ipc://localhost/plugin%3Awindow%7Cinner_size";
    request.headers = std::move(headers);
    request.body.assign(body.begin(), body.end());
    return request;
}

// The two ids differ, so a parser that swapped them would be caught. 4294967295 is the largest
// 32-bit unsigned value and must still be accepted.
Headers good_headers() {
    return {{"Content-Type", "application/json"},
            {"Halvenor-Invoke-Key", "k3y"},
            {"Origin", "http://127.0.0.1:47615"},
            {"Halvenor-Callback", "12"},
            {"Halvenor-Error", "4294967295"}};
}

// Names are compared exactly here, case included. A misspelled name removes nothing and leaves a
// valid request, so a test expecting a failure would then see a success.
Headers without(std::string_view name) {
    Headers headers = good_headers();
    std::erase_if(headers, [&](const auto& header) { return header.first == name; });
    return headers;
}

// The old entry is removed before the new one is appended, so the name occurs once. With both
// present, the outcome would depend on which one the parser reads.
Headers replaced(std::string_view name, std::string value) {
    Headers headers = without(name);
    headers.emplace_back(std::string(name), std::move(value));
    return headers;
}

TEST(SchemeRequest, ParsesAWellFormedCall) {
    auto call = parse_scheme_request(scheme_request(good_headers()));
    ASSERT_TRUE(call.has_value()) << call.error();
    EXPECT_EQ(call->command, "plugin:window|inner_size");
    EXPECT_EQ(call->invoke_key, "k3y");
    EXPECT_EQ(call->origin_url, "http://127.0.0.1:47615");
    EXPECT_EQ(call->callback, 12u);
    EXPECT_EQ(call->error, 4294967295u);
    EXPECT_EQ(std::get<json>(call->body), json({{"a", 1}}));
    // Headers that were read into fields stay in the list too, so all five are still there.
    EXPECT_EQ(call->headers.size(), 5u);
}

TEST(SchemeRequest, EachCheckHasItsText) {
    struct Case {
        const char* what;
        Headers headers;
        std::string body;
        std::string error;
    };
    // Each row departs from the valid set in one header, so its error can only come from the check
    // of that header. An id of 4294967296 is one past the 32-bit range and gets the same text as
    // letters or a minus sign. "nonsense" is no content type at all, while "text/csv" is a
    // well-formed one without a body parser, hence the two different texts.
    const Case cases[] = {
        {"bad content type", replaced("Content-Type", "nonsense"), "{}", "unknown content type"},
        {"no key", without("Halvenor-Invoke-Key"), "{}", "missing Halvenor-Invoke-Key header"},
        {"key not text", replaced("Halvenor-Invoke-Key", "k\x01y"), "{}",
         "Halvenor-Invoke-Key header value must be a string"},
        {"no origin", without("Origin"), "{}", "missing Origin header"},
        {"origin not text", replaced("Origin", "http://\xC3\xA9.example"), "{}",
         "Origin header value must be a string"},
        {"origin not a URL", replaced("Origin", "null"), "{}", "Origin header is not a valid URL"},
        {"no callback", without("Halvenor-Callback"), "{}", "missing Halvenor-Callback header"},
        {"letters in callback", replaced("Halvenor-Callback", "12a"), "{}",
         "Halvenor-Callback header value must be a numeric string"},
        {"callback too big", replaced("Halvenor-Callback", "4294967296"), "{}",
         "Halvenor-Callback header value must be a numeric string"},
        {"no error id", without("Halvenor-Error"), "{}", "missing Halvenor-Error header"},
        {"error id negative", replaced("Halvenor-Error", "-1"), "{}",
         "Halvenor-Error header value must be a numeric string"},
        {"csv body", replaced("Content-Type", "text/csv"), "a,b",
         "content type text/csv is not implemented"},
    };
    for (const Case& c : cases) {
        auto call = parse_scheme_request(scheme_request(c.headers, c.body));
        ASSERT_FALSE(call.has_value()) << c.what;
        EXPECT_EQ(call.error(), c.error) << c.what;
    }
    // The checks run in order: the first failure wins.
    Headers none = {{"Content-Type", "nonsense"}};
    // This request also lacks the key, the origin and both ids, so the text proves that the
    // content type is checked before them.
    EXPECT_EQ(parse_scheme_request(scheme_request(none)).error(), "unknown content type");
}

TEST(SchemeRequest, OneOriginCheckServesManyRequests) {
    // The endpoint keeps one check for all its requests: a URL it accepted
    // before must not let a later Origin through that is not one.
    const OriginCheck origins;
    const std::pair<const char*, bool> sequence[] = {
        {"http://127.0.0.1:47615", true},      {"null", false},
        {"http://127.0.0.1:47615", true},      {"https://app.halvenor.example", true},
        {"//127.0.0.1:47615", false},          {"http://127.0.0.1:47615", true},
        {"", false},                           {"halvenor://localhost", true},
    };
    for (auto [origin, valid] : sequence) {
        auto call = parse_scheme_request(scheme_request(replaced("Origin", origin)), origins);
        ASSERT_EQ(call.has_value(), valid) << origin;
        if (call) {
            // The origin must be this request's own text, not one kept from an earlier request.
            EXPECT_EQ(call->origin_url, origin);
        } else {
            EXPECT_EQ(call.error(), "Origin header is not a valid URL") << origin;
        }
    }
}

TEST(SchemeRequest, BodiesByContentType) {
    // An empty body under the JSON type counts as an empty object, although empty text is not
    // valid JSON.
    auto empty_json = parse_scheme_request(scheme_request(good_headers(), ""));
    ASSERT_TRUE(empty_json.has_value());
    EXPECT_EQ(std::get<json>(empty_json->body), json::object());

    auto bytes = parse_scheme_request(
        scheme_request(replaced("Content-Type", "application/octet-stream"), "\x01\x02"));
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(std::get<Bytes>(bytes->body), (Bytes{1, 2}));

    // Without a content type the body is taken as bytes; "raw" would fail as JSON.
    auto no_type = parse_scheme_request(scheme_request(without("Content-Type"), "raw"));
    ASSERT_TRUE(no_type.has_value());
    EXPECT_TRUE(no_type->has_bytes_body());

    // The type matches regardless of letter case, and its parameters are ignored.
    auto parameters = parse_scheme_request(
        scheme_request(replaced("Content-Type", "Application/JSON; charset=utf-8"), "[1]"));
    ASSERT_TRUE(parameters.has_value());
    EXPECT_EQ(std::get<json>(parameters->body), json::array({1}));

    auto broken = parse_scheme_request(scheme_request(good_headers(), "{"));
    ASSERT_FALSE(broken.has_value());
    EXPECT_NE(broken.error().find("parse error"), std::string::npos);
}

TEST(SchemeRequest, CommandIsThePercentDecodedPath) {
    // The host, query and fragment play no part, and an encoded slash becomes part of the command.
    // The byte FF is not valid UTF-8 and turns into U+FFFD, written EF BF BD. That literal is
    // split before "bad" because b, a and d are hex digits and would extend the escape.
    const std::pair<const char*, const char*> cases[] = {
        {"ipc://localhost/plugin%3Awindow%7Cinner_size", "plugin:window|inner_size"},
        {"ipc://anything/foo?x=1#y", "foo"},
        {"ipc://localhost/a%2Fb", "a/b"},
        {"ipc://localhost/%FFbad", "\xEF\xBF\xBD" "bad"},
        {"ipc://localhost", ""},
    };
    for (auto [url, command] : cases) EXPECT_EQ(command_from_url(url), command) << url;
}

TEST(Message, ObjectAndArrayForms) {
    // The unknown member "extra" must be ignored, not rejected.
    const std::string object = R"({"cmd":"plugin:app|version","callback":1,"error":2,)"
                               R"("payload":{"x":true},"options":{"headers":{"A":"b"},)"
                               R"("customProtocolIpcBlocked":true},"__HALVENOR_INVOKE_KEY__":"k",)"
                               R"("extra":0})";
    auto parsed = parse_message(object, "http://127.0.0.1:1/page");
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->request.command, "plugin:app|version");
    EXPECT_EQ(parsed->request.callback, 1u);
    EXPECT_EQ(parsed->request.error, 2u);
    EXPECT_EQ(parsed->request.invoke_key, "k");
    EXPECT_EQ(std::get<json>(parsed->request.body), json({{"x", true}}));
    EXPECT_EQ(parsed->request.origin_url, "http://127.0.0.1:1/page");
    EXPECT_EQ(parsed->request.headers, (Headers{{"A", "b"}}));
    EXPECT_TRUE(parsed->custom_protocol_ipc_blocked);

    // In the array form position decides the meaning: command, callback, error, payload, options,
    // key. Null options leave the blocked flag false.
    auto array = parse_message(R"(["c", 3, 4, [1,2], null, "k"])", "http://h/");
    ASSERT_TRUE(array.has_value()) << array.error();
    EXPECT_EQ(array->request.command, "c");
    EXPECT_EQ(std::get<json>(array->request.body), json::array({1, 2}));
    EXPECT_EQ(array->request.invoke_key, "k");
    EXPECT_FALSE(array->custom_protocol_ipc_blocked);
}

TEST(Message, MalformedMessagesNameTheProblem) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"cmd":"c","error":2,"payload":{},"__HALVENOR_INVOKE_KEY__":"k"})",
         "missing field `callback`"},
        {R"({"cmd":"c","callback":1,"error":2,"__HALVENOR_INVOKE_KEY__":"k"})",
         "missing field `payload`"},
        {R"({"cmd":"c","callback":1,"error":2,"payload":{}})",
         "missing field `__HALVENOR_INVOKE_KEY__`"},
        {R"({"cmd":"c","callback":-1,"error":2,"payload":{},"__HALVENOR_INVOKE_KEY__":"k"})",
         "invalid type: number for field `callback`, expected u32"},
        {R"({"cmd":"c","callback":4294967296,"error":2,"payload":{},"__HALVENOR_INVOKE_KEY__":"k"})",
         "expected u32"},
        {R"({"cmd":"c","callback":1,"error":2,"payload":{},"options":{"headers":{"a":1}},)"
         R"("__HALVENOR_INVOKE_KEY__":"k"})",
         "invalid type: number for field `a`, expected a string"},
        {R"(["c", 1, 2, {}, null])", "invalid length 5, expected an array of 6 elements"},
        {R"("text")", "invalid type: string, expected a message object"},
        {"{", "parse error"},
    };
    for (auto [message, error] : cases) {
        auto parsed = parse_message(message, "http://h/");
        ASSERT_FALSE(parsed.has_value()) << message;
        // Only a fragment is compared, since some rows give just part of the text, such as "parse
        // error".
        EXPECT_NE(parsed.error().find(error), std::string::npos) << parsed.error();
    }
}

TEST(Arguments, InvalidArgumentTexts) {
    CallRequest request;
    // "label" holds a number, so the same member fails as a string and succeeds as an int.
    request.body = json{{"label", 5}, {"none", nullptr}};
    EXPECT_EQ(arg<std::string>("inner_size", request, "title").error(),
              "invalid args `title` for command `inner_size`: command inner_size missing "
              "required key title");
    EXPECT_EQ(arg<std::string>("inner_size", request, "").error(),
              "invalid args `` for command `inner_size`: command inner_size has an argument with "
              "no name with a non-optional value");
    // The rest of the text comes from the JSON library, so the comparison stops at the exception's
    // type.
    EXPECT_NE(arg<std::string>("inner_size", request, "label").error().find(
                  "invalid args `label` for command `inner_size`: [json.exception.type_error"),
              std::string::npos);
    // The star unwraps the result; the value inside is an empty optional. Null and a missing key
    // both count as absent, not as errors.
    EXPECT_EQ(*optional<std::string>("c", request, "none"), std::nullopt);
    EXPECT_EQ(*optional<std::string>("c", request, "missing"), std::nullopt);
    EXPECT_EQ(*arg<int>("c", request, "label"), 5);

    request.body = Bytes{1, 2, 3};
    const std::string bytes_text =
        "invalid args `label` for command `c`: command c expected a value for key label but "
        "the IPC call used a bytes payload";
    EXPECT_EQ(arg<std::string>("c", request, "label").error(), bytes_text);
    // Being optional does not help here: a bytes body has no keys, so the lookup fails instead of
    // reporting an absent value.
    EXPECT_EQ(optional<std::string>("c", request, "label").error(), bytes_text);
}

}  // namespace
}  // namespace halvenor::bridge
