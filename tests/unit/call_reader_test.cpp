#include "bridge/protocol/call_reader.hpp"

#include <gtest/gtest.h>

#include "bridge/events/event_channel.hpp"
#include "bridge/protocol/ipc.hpp"
#include "bridge/protocol/request.hpp"

namespace halvenor::bridge {
namespace {

using nlohmann::json;

std::string nested(std::size_t depth, std::string_view inner = "1") {
    std::string text(depth, '[');
    text += inner;
    text.append(depth, ']');
    return text;
}

const std::string too_deep_at_128 = "JSON nested deeper than 128 levels (at byte 128)";

TEST(JsonDepth, TheBoundItselfIsAcceptedAndOneMoreLevelIsNot) {
    EXPECT_EQ(json_depth_error(nested(max_json_depth)), std::nullopt);
    EXPECT_EQ(json_depth_error(nested(max_json_depth + 1)), too_deep_at_128);
    // Objects count like arrays, mixed freely.
    std::string mixed;
    for (std::size_t i = 0; i < max_json_depth; ++i) mixed += i % 2 ? "[" : "{\"k\":";
    EXPECT_FALSE(json_depth_error(mixed).has_value());
    EXPECT_TRUE(json_depth_error(mixed + "{").has_value());
}

TEST(JsonDepth, BracketsInsideStringsDoNotCount) {
    // Escaped quotes and backslashes keep the scan inside the string.
    const std::string text =
        "[\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\\\\\", \"\\\\\"]";
    EXPECT_EQ(json_depth_error(text), std::nullopt);
    auto parsed = parse_page_json(text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->size(), 2u);
}

TEST(JsonDepth, SiblingsDoNotAddUp) {
    std::string text = "[";
    for (int i = 0; i < 1000; ++i) text += nested(100) + ",";
    text += "0]";
    EXPECT_TRUE(parse_page_json(text));
}

TEST(JsonDepth, UnbalancedClosingBracketsCannotHideDepth) {
    const std::string text = std::string(1000, ']') + nested(max_json_depth + 1);
    EXPECT_TRUE(json_depth_error(text).has_value());
}

// A million levels is what a page can post as plain text; nothing on the way
// may recurse over it.
TEST(JsonDepth, EveryReaderOfPageTextRefusesDeepNestingWithItsText) {
    const std::string deep = nested(1'000'000);

    HttpRequest http;
    http.method = "POST";
    http.url = "ipc://localhost/plugin%3Aecho%7Cecho";
    http.headers = {{"Content-Type", "application/json"},
                    {"Halvenor-Invoke-Key", "k"},
                    {"Origin", "http://127.0.0.1:1"},
                    {"Halvenor-Callback", "1"},
                    {"Halvenor-Error", "2"}};
    http.body.assign(deep.begin(), deep.end());
    auto scheme = parse_scheme_request(std::move(http));
    ASSERT_FALSE(scheme);
    EXPECT_EQ(scheme.error(), "JSON nested deeper than 128 levels (at byte 128)");

    const std::string message = R"({"cmd":"plugin:echo|echo","callback":1,"error":2,)"
                                R"("__HALVENOR_INVOKE_KEY__":"k","payload":)" +
                                deep + "}";
    auto parsed = parse_message(message, "http://127.0.0.1:1/");
    ASSERT_FALSE(parsed);
    // The envelope is a level of its own: the payload's 129th level fails.
    EXPECT_EQ(parsed.error(), "JSON nested deeper than 128 levels (at byte " +
                                  std::to_string(message.find('[') + 128) + ")");
}

// A message refused for its depth is still answered: its reply ids are read
// from the envelope alone. Other bad messages have none to answer.
TEST(JsonDepth, ATooDeepMessageStillNamesItsReplyIds) {
    const std::string deep = nested(1'000'000);
    const std::string at_bound = nested(max_json_depth);
    const std::string object_form = R"({"cmd":"plugin:echo|echo","callback":7,"error":8,)"
                                    R"("__HALVENOR_INVOKE_KEY__":"k","options":{"a":[1]},)"
                                    R"("payload":)";
    const std::string array_form = R"(["plugin:echo|echo",7,8,)";

    // A payload at the bound is read whole by both forms.
    EXPECT_TRUE(parse_message(object_form + at_bound + "}", "http://127.0.0.1:1/"));
    EXPECT_EQ(message_reply_ids(object_form + at_bound + "}"), std::nullopt);

    for (const std::string& message :
         {object_form + deep + "}", array_form + deep + R"(,null,"k"])"}) {
        EXPECT_FALSE(parse_message(message, "http://127.0.0.1:1/"));
        const auto ids = message_reply_ids(message);
        ASSERT_TRUE(ids.has_value()) << message.substr(0, 60);
        EXPECT_EQ(ids->callback, 7u);
        EXPECT_EQ(ids->error, 8u);
        EXPECT_EQ(ids->invoke_key, "k");
    }
    // Ids that are missing or not 32-bit numbers: nothing to answer.
    EXPECT_EQ(message_reply_ids(R"({"cmd":"x","payload":)" + deep + "}"), std::nullopt);
    EXPECT_EQ(message_reply_ids(R"({"callback":-1,"error":2,"payload":)" + deep + "}"),
              std::nullopt);
    EXPECT_EQ(message_reply_ids(R"({"callback":1,"error":2,"payload":)" + deep), std::nullopt);
}

// At the bound, everything a payload goes through afterwards works: argument
// copies, the event payload, the reply and its script.
TEST(JsonDepth, APayloadAtTheBoundTravelsEveryWay) {
    std::string body = R"({"payload":)" + nested(max_json_depth - 1, "\"x\"") + "}";
    auto value = parse_page_json(body);
    ASSERT_TRUE(value) << value.error();
    const json copy = *value;
    EXPECT_EQ(copy, *value);
    const std::string payload = payload_text(&copy["payload"]);
    EXPECT_EQ(payload, nested(max_json_depth - 1, "\"x\""));
    DocumentTracker documents;
    const DocumentRef page = documents.begin("main");
    ChannelDataQueue queue(documents);
    auto delivery = reply_delivery(page, 1, 2, true, CallReply::ok(copy), queue);
    ASSERT_TRUE(delivery);
    EXPECT_NE(delivery->script.find(payload), std::string::npos);
    EXPECT_EQ(reply_response(CallReply::ok(copy)).body.size(), body.size());
}

}  // namespace
}  // namespace halvenor::bridge
