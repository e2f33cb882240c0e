#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "acl/reserved_names.hpp"
#include "bridge/events/event_scripts.hpp"
#include "bridge/protocol/channel.hpp"
#include "bridge/protocol/ipc.hpp"
#include "bridge/protocol/script_template.hpp"
#include "bridge/protocol/scripts.hpp"
#include "commands/window_family.hpp"

namespace halvenor::bridge {
namespace {

using nlohmann::json;

const std::string run_prefix = "window[\"__HALVENOR_BRIDGE__\"].runCallback(";
const std::string fetch_prefix =
    "window[\"__HALVENOR_BRIDGE__\"][\"__HALVENOR_INTERNALS__\"].fetchParked(";

// The web view "main" showing one document, and its channel-data queue.
struct MainDocument {
    DocumentTracker documents;
    DocumentRef document = documents.begin("main");
    ChannelDataQueue queue{documents};

    // The script that settles a call of this document answered by script.
    std::string reply(std::uint32_t callback, std::uint32_t error, bool may_use_channel,
                      CallReply reply) {
        auto delivery =
            reply_delivery(document, callback, error, may_use_channel, std::move(reply), queue);
        return delivery ? delivery->script : "<not delivered>";
    }

    // The script of message `index` of a page channel of this document.
    std::string message(std::uint32_t callback, std::uint64_t index, ChannelBody body) {
        auto delivery = page_channel_delivery(document, callback, index, std::move(body), queue);
        return delivery ? delivery->script : "<not delivered>";
    }
};

// Objects and arrays reach the page through JSON.parse of a string literal
// whatever their size, so that a member named "__proto__" stays a member;
// every other value is the JSON text itself, which reads the same as a
// script literal.
TEST(ReplyScript, ObjectsAndArraysGoThroughJsonParseOtherValuesStayAsTheyAre) {
    struct Case {
        std::string text;
        std::string argument;
    };
    const std::string long_string = json(std::string(20000, 'y')).dump();
    const Case cases[] = {
        {R"({"a":1})", R"(JSON.parse('{"a":1}'))"},
        {R"({"__proto__":{"a":1},"b":2})", R"(JSON.parse('{"__proto__":{"a":1},"b":2}'))"},
        {"[]", "JSON.parse('[]')"},
        {R"("text")", R"("text")"},
        {"42", "42"},
        {"-1.5e300", "-1.5e300"},
        {"null", "null"},
        {"true", "true"},
        {long_string, long_string},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(*run_callback_script(7, c.text), run_prefix + "7, " + c.argument + ")") << c.text;
        EXPECT_EQ(json_value_expression(c.text), c.argument) << c.text;
    }
}

TEST(ReplyScript, TheStringLiteralEscapesQuotesBackslashesAndLineBreaks) {
    const std::string text = json::array({"it's a \\ \"test\"", "l\u2028s"}).dump();
    std::string expected_literal;
    for (char c : text) {
        if (c == '\\' || c == '\'') expected_literal.push_back('\\');
        expected_literal.push_back(c);
    }
    EXPECT_EQ(*run_callback_script(3, text),
              run_prefix + "3, JSON.parse('" + expected_literal + "'))");
    // Line breaks between a text's tokens (a text the writer did not make).
    EXPECT_EQ(json_value_expression("[1,\n2\r]"), "JSON.parse('[1,\\n2\\r]')");
}

TEST(ReplyScript, TextThatIsNotJsonNeverReachesAScript) {
    auto hostile = run_callback_script(1, "1); alert(document.cookie");
    ASSERT_FALSE(hostile.has_value());
    EXPECT_EQ(hostile.error().rfind("JSON error: ", 0), 0u);

    CallReply reply = CallReply::ok_json("1); alert(1");
    MainDocument page;
    const std::string script = page.reply(5, 6, false, reply);
    EXPECT_EQ(script.rfind(run_prefix + "6, \"JSON error: ", 0), 0u);
    EXPECT_EQ(script.find("alert"), std::string::npos);
}

TEST(ReplyScript, FailuresBytesAndChannelsByTransport) {
    MainDocument page;
    EXPECT_EQ(page.reply(1, 2, true, CallReply::fail("boom")), run_prefix + "2, \"boom\")");
    EXPECT_EQ(page.reply(1, 2, false, CallReply::ok_bytes({1, 2})),
              run_prefix + "1, JSON.parse('[1,2]'))");
    EXPECT_EQ(page.reply(1, 2, true, CallReply::ok_bytes({1, 2})),
              run_prefix + "1, new Uint8Array([1,2]).buffer)");
    // A large JSON reply on a channel is parked for the document and fetched
    // by the bridge's own function.
    const std::string big = json(std::vector<int>(6000, 7)).dump();  // 12001 bytes
    EXPECT_EQ(page.reply(1, 2, true, CallReply::ok_json(big)), fetch_prefix + "0, 1)");
    EXPECT_EQ(page.queue.size(), 1u);
    // Without a channel (the fallback transport) it is a JSON.parse literal.
    EXPECT_NE(page.reply(1, 2, false, CallReply::ok_json(big)).find("JSON.parse('"),
              std::string::npos);
    // Scalars never use a channel.
    EXPECT_EQ(page.reply(1, 2, true, CallReply::ok_json("42")), run_prefix + "1, 42)");
}

TEST(Channel, IdsNeedThePrefixAndADecimalNumber) {
    EXPECT_EQ(*parse_channel_id("__CHANNEL__:17"), 17u);
    EXPECT_EQ(*parse_channel_id("__CHANNEL__:+17"), 17u);
    EXPECT_EQ(*parse_channel_id("__CHANNEL__:4294967295"), 4294967295u);
    for (const char* bad : {"__CHANNEL__:", "__CHANNEL__", "channel:17", "__CHANNEL_X:17",
                            "__CHANNEL__:1x", "__CHANNEL__:4294967296", "__CHANNEL__:-1"}) {
        auto id = parse_channel_id(bad);
        ASSERT_FALSE(id.has_value()) << bad;
        EXPECT_EQ(id.error(), std::string("invalid channel value `") + bad +
                                  "`, expected a string in the `__CHANNEL__:ID` format");
    }
    EXPECT_EQ(parse_channel_id(17).error(), "invalid type: number, expected a string");
}

TEST(Channel, InlineThresholdsAndParking) {
    MainDocument page;
    const std::string small_json = json(std::string(8189, 'a')).dump();  // 8191 bytes
    const std::string large_json = json(std::string(8190, 'a')).dump();  // 8192 bytes
    EXPECT_EQ(page.message(9, 0, small_json),
              run_prefix + "9, { message: " + small_json + ", index: 0 })");
    EXPECT_EQ(page.message(9, 1, Bytes(1023, 1)).find("{ message: new Uint8Array(["),
              run_prefix.size() + 3);
    EXPECT_EQ(page.queue.size(), 0u);

    EXPECT_EQ(page.message(9, 2, large_json), fetch_prefix + "0, 9, 2)");
    EXPECT_EQ(page.message(9, 3, Bytes(1024, 1)), fetch_prefix + "1, 9, 3)");
    EXPECT_EQ(page.queue.size(), 2u);
    EXPECT_EQ(channel_end_script(9, 3), run_prefix + "9, { end: true, index: 3 })");
}

// A parked body belongs to the document it was parked for: no other document
// (a later one of the same web view, or another web view's) can fetch it, and
// it goes when its document is replaced.
TEST(Channel, FetchHandsOutEachParkedBodyOnceToItsOwnDocument) {
    DocumentTracker documents;
    const DocumentRef first = documents.begin("main");
    const DocumentRef other = documents.begin("second");
    ChannelDataQueue queue(documents, 4294967295u);
    EXPECT_EQ(queue.park(first, std::string("[1]")), 4294967295u);
    EXPECT_EQ(queue.park(first, Bytes{9}), 0u);  // the counter wraps
    EXPECT_EQ(queue.park(other, Bytes{7}), 1u);

    auto fetch = [&](const DocumentRef& requester, std::optional<std::string> header) {
        CallRequest request;
        if (header) request.headers.emplace_back("halvenor-channel-id", *header);
        return ChannelFamily::fetch(request, requester, queue);
    };
    // Another web view's document cannot take it, nor leave it unfetched.
    EXPECT_EQ(fetch(other, "4294967295").failure, "data not found");
    CallReply owned = fetch(first, "4294967295");
    EXPECT_EQ(owned.json_text, "[1]");
    EXPECT_EQ(fetch(first, "4294967295").failure, "data not found");
    for (std::optional<std::string> bad : std::initializer_list<std::optional<std::string>>{
             std::nullopt, "x", "-1", "4294967296", "1\x01"}) {
        EXPECT_EQ(fetch(first, bad).failure, "missing channel id header");
    }

    // The web view commits a new document: the first one's body goes, and
    // the new document finds nothing under its id; the other web view's
    // body stays.
    const DocumentRef second = documents.begin("main");
    EXPECT_EQ(fetch(second, "+0").failure, "data not found");
    queue.release_stale("main");
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_EQ(fetch(first, "0").failure, "data not found");
    EXPECT_EQ(fetch(other, "1").bytes, (Bytes{7}));

    // A document that is no longer shown cannot park; neither can a web view
    // that shows none.
    EXPECT_EQ(queue.park(first, Bytes{1}), std::nullopt);
    documents.end("second");
    EXPECT_EQ(queue.park(other, Bytes{1}), std::nullopt);
    EXPECT_EQ(queue.size(), 0u);
}

struct RecordingSink : ScriptSink {
    std::vector<std::pair<DocumentRef, std::string>> scripts;
    bool accept = true;
    bool evaluate(const DocumentRef& document, std::string script) override {
        if (!accept) return false;
        scripts.emplace_back(document, std::move(script));
        return true;
    }
};

TEST(Channel, PageChannelCountsMessagesAndEndsOnRelease) {
    RecordingSink sink;
    DocumentTracker documents;
    const DocumentRef page = documents.begin("main");
    auto queue = std::make_shared<ChannelDataQueue>(documents);
    {
        PageChannel channel(42, page, sink, queue);
        EXPECT_TRUE(channel.send_json({{"n", 1}}));
        EXPECT_TRUE(channel.send(Bytes{1}));
        EXPECT_TRUE(channel.send_json("three"));
        EXPECT_FALSE(channel.send(std::string("not json")));
    }
    ASSERT_EQ(sink.scripts.size(), 4u);
    for (const auto& [document, script] : sink.scripts) EXPECT_EQ(document, page);
    EXPECT_EQ(sink.scripts[0].second,
              run_prefix + "42, { message: JSON.parse('{\"n\":1}'), index: 0 })");
    EXPECT_NE(sink.scripts[2].second.find("index: 2 }"), std::string::npos);
    EXPECT_EQ(sink.scripts[3].second, run_prefix + "42, { end: true, index: 3 })");
}

// A parked body whose delivery cannot be handed over is freed at once.
TEST(Channel, ABodyWhoseDeliveryFailsDoesNotStayParked) {
    RecordingSink sink;
    sink.accept = false;
    DocumentTracker documents;
    const DocumentRef page = documents.begin("main");
    auto queue = std::make_shared<ChannelDataQueue>(documents);
    PageChannel channel(42, page, sink, queue);
    EXPECT_FALSE(channel.send(Bytes(4096, 1)));
    EXPECT_FALSE(send_delivery(
        sink, page, callback_channel_delivery(page, 5, std::string(20000, '1'), *queue), *queue));
    EXPECT_EQ(queue->size(), 0u);
}

TEST(Scripts, UserScriptListOrderAndEncoding) {
    const std::string transport = render_transport_script("KEY-0123456789abcdef");
    const std::string core = core_script("brownfield", false);
    const std::vector<std::string> families = {"window.familyRan = true;"};
    const auto scripts = user_scripts(transport, core, "main", "main", families);
    ASSERT_EQ(scripts.size(), 6u);
    EXPECT_NE(scripts[0].find("Object.freeze({ postMessage"), std::string::npos);
    EXPECT_NE(scripts[1].find("\"isHalvenorShell\""), std::string::npos);
    EXPECT_EQ(scripts[2], transport);
    EXPECT_NE(scripts[3].find("currentWindow: { label: \"main\" }"), std::string::npos);
    EXPECT_EQ(scripts[4], core);
    EXPECT_EQ(scripts[5], "(function () { window.familyRan = true; })();");

    // The key appears once, as the value of a variable of the transport script.
    EXPECT_EQ(transport.find("KEY-0123456789abcdef"), transport.rfind("KEY-0123456789abcdef"));
    EXPECT_NE(transport.find("const invokeKey = \"KEY-0123456789abcdef\";"), std::string::npos);
    EXPECT_NE(transport.find("\"plugin:__HALVENOR_CHANNEL__|fetch\""), std::string::npos);
    EXPECT_NE(transport.find("\"linux\""), std::string::npos);
    EXPECT_EQ(transport.find('@'), std::string::npos);  // every placeholder rendered
    EXPECT_EQ(core.find('@'), std::string::npos);
    EXPECT_NE(core.find("{\"pattern\":\"brownfield\"}"), std::string::npos);
    EXPECT_EQ(core.find("Object.freeze(Object.prototype)"), std::string::npos);
    EXPECT_NE(core_script("brownfield", true).find("Object.freeze(Object.prototype)"),
              std::string::npos);

    // A hostile label stays a string literal.
    const std::string hostile = "x\"); alert(1); (\"</script>";
    const std::string metadata = metadata_script(hostile, "main");
    EXPECT_NE(metadata.find("currentWindow: { label: " + json(hostile).dump() + " }"),
              std::string::npos);

    // A key holding placeholder-like text is inserted as it is.
    EXPECT_NE(render_transport_script("a@BRIDGE@b").find("\"a@BRIDGE@b\""), std::string::npos);
}

TEST(ScriptTemplate, FillsNamedPlaceholdersInOnePass) {
    struct Case {
        std::string_view source;
        std::string_view expected;
    };
    // X is "1", Y is "2" and Z holds placeholder-like text; W is given twice.
    const Case cases[] = {
        {"", ""},
        {"a@X@b", "a1b"},
        {"@X@@Y@", "12"},
        {"@Z@", "@Y@"},  // inserted text is never scanned again
        {"@UNKNOWN@ @X@", "@UNKNOWN@ 1"},
        {"x@y @X@", "x@y 1"},  // a stray "@" does not hide the next placeholder
        {"@X@ tail@", "1 tail@"},
        {"@@X@", "@1"},
        {"@W@", "later"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(render_script(c.source, {{"X", "1"}, {"Y", "2"}, {"Z", "@Y@"}, {"W", "earlier"}},
                                {{"W", "later"}}),
                  c.expected)
            << c.source;
    }
}

// Every script rendered from bridge/page/ has each of its placeholders filled:
// a placeholder its renderer does not know would stay in the page's script.
TEST(PageScripts, EveryPlaceholderIsFilled) {
    const std::vector<EventId> ids = {1, 2};
    const std::pair<std::string_view, std::string> rendered[] = {
        {"message_interface", ipc_script()},
        {"bootstrap", bootstrap_script()},
        {"transport", render_transport_script("KEY")},
        {"metadata", metadata_script("main", "main")},
        {"core", core_script("brownfield", false)},
        {"core, frozen", core_script("brownfield", true)},
        {"register_listener", registration_script(R"({"kind":"Any"})", "ride", 1, 2)},
        {"deliver_event", delivery_script("ride", "null", ids)},
        {"event_internals", event_internals_script()},
        {"drag_region", commands::drag_region_script()},
    };
    const std::regex placeholder("@[A-Z_]+@");
    for (const auto& [name, script] : rendered) {
        EXPECT_FALSE(std::regex_search(script, placeholder)) << name << ":\n" << script;
    }
}

TEST(HttpReplies, StatusHeadersAndBodies) {
    auto header = [](const HttpResponse& response, std::string_view name) {
        const std::string* value = find_header(response.headers, name);
        return value ? *value : std::string("<absent>");
    };
    const HttpResponse ok = reply_response(CallReply::ok_json("{\"a\":1}"));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.content_type, "application/json");
    EXPECT_EQ(header(ok, "Halvenor-Response"), "ok");
    EXPECT_EQ(header(ok, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(header(ok, "Access-Control-Expose-Headers"), "Halvenor-Response");

    const HttpResponse failure = reply_response(CallReply::fail("no"));
    EXPECT_EQ(failure.status, 200);
    EXPECT_EQ(header(failure, "Halvenor-Response"), "error");
    EXPECT_EQ(std::string(failure.body.begin(), failure.body.end()), "\"no\"");

    const HttpResponse bytes = reply_response(CallReply::ok_bytes({1}));
    EXPECT_EQ(bytes.content_type, "application/octet-stream");
}

}  // namespace
}  // namespace halvenor::bridge
