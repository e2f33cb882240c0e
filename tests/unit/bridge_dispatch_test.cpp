/*
 * Sends calls through the bridge and checks what comes back, from a bare CallRequest up to raw
 * scheme requests and page messages. The router drops a call with a wrong invoke key, asks the
 * authority about the rest, and then looks for the family and its command; the answer leaves
 * through a Responder. The Fixture joins the real authority, document tracker and channel queue to
 * a fake window family and a sink that records scripts. Answers are expected before the handling
 * call returns, so no test waits. The last two tests need no Fixture: one covers the Responder's
 * own rule, the other the product's permission tables.
 */
#include <gtest/gtest.h>

#include <new>
#include <set>
#include <stdexcept>

#include "acl/authority.hpp"
#include "acl/catalog.hpp"
#include "bridge/protocol/call_reader.hpp"
#include "bridge/protocol/channel.hpp"
#include "bridge/protocol/dispatch.hpp"
#include "bridge/protocol/ipc.hpp"
#include "bridge/resources/image.hpp"
#include "bridge/support/state_registry.hpp"
#include "bridge/support/task_pool.hpp"
#include "granted_commands.hpp"
#include "src/core/context.hpp"

namespace halvenor::bridge {
namespace {

using nlohmann::json;

// Serves both as the router's frontend URL and as the default origin of a test call. The scheme
// test sends the same origin without the final slash, and that must be accepted too.
constexpr std::string_view frontend = "https://app.halvenor.example/";
// The message endpoint test repeats this text inside its raw JSON, so a change here has to be made
// there as well.
constexpr std::string_view key = "0123456789abcdefghij";

// A family that answers `inner_size` and records what it saw.
class FakeWindowFamily final : public CommandFamily {
  public:
    // The handler captures this, so the object must stay where it was built; the Fixture holds it
    // as a member and hands out only its address. The call is recorded before any throw, which
    // lets tests count failing calls too.
    FakeWindowFamily() {
        m_commands.emplace("inner_size", [this](Call call, FamilyContext&) {
            seen.push_back(call.command);
            // std::get requires a JSON body; another alternative would throw
            // std::bad_variant_access out of the handler.
            bodies.push_back(std::get<json>(call.request.body));
            // A call without a grant list counts as zero grants.
            grants = call.grants ? call.grants->size() : 0;
            if (throws == Throws::before) throw std::runtime_error("the family broke");
            call.responder.respond(CallReply::ok(json{{"width", 1200}, {"height", 800}}));
            // By now the call has its answer, so this exception must not lead to a second one.
            if (throws == Throws::after) throw std::bad_alloc();
        });
    }
    // Chooses whether the handler fails, and on which side of its answer. The constructor can use
    // the type and the fields declared further down because member function bodies see the
    // complete class.
    enum class Throws { never, before, after };
    Throws throws = Throws::never;
    std::string_view name() const override { return "window"; }
    const CommandTable& commands() const override { return m_commands; }
    // Names the top-level arguments a command wants as packed bytes. An empty span means the
    // command reads plain JSON only.
    std::span<const std::string_view> byte_arguments(std::string_view command) const override {
        // Static because the returned span only points at the array, which has to outlive the
        // call.
        static constexpr std::array<std::string_view, 1> rgba = {"rgba"};
        if (command == "inner_size" && rgba_as_bytes) return rgba;
        return {};
    }
    bool rgba_as_bytes = false;
    std::vector<json> bodies;
    std::vector<std::string> seen;
    // Holds the count of the latest call only, whereas bodies and seen grow with each one.
    std::size_t grants = 0;

  private:
    CommandTable m_commands;
};

// Keeps the scripts in the order they arrive instead of running them, and returns true for every
// one, so the tests do not cover a sink that refuses.
struct NullSink : ScriptSink {
    std::vector<std::string> scripts;
    bool evaluate(const DocumentRef&, std::string script) override {
        scripts.push_back(std::move(script));
        return true;
    }
};

// TEST_F builds a fresh Fixture for each test, so documents, recorded calls and diagnostics do not
// carry over.
struct Fixture : ::testing::Test {
    Fixture()
        : authority(acl::build_catalog(), acl::resolve_default_tables(acl::build_catalog())),
          document(documents.begin("main")),
          queue(std::make_shared<ChannelDataQueue>(documents)),
          context{state, tasks, sink, documents},
          router(config(), context) {
        // The router already exists at this point. That works because its find_family callback
        // reads this list at the time of a call, not when the router is built.
        families.push_back(&window_family);
        families.push_back(&channel_family);
    }

    // The generation comes from the document member, the token from the tracker. A test that
    // begins a new document must therefore assign it to document, or the two would describe
    // different documents.
    CallerInfo main_caller() const {
        return CallerInfo{"main", "main", "", false, document.generation,
                          documents.current_token("main")};
    }

    // Runs while the Fixture is still being constructed, to initialize router. The callbacks only
    // store this, and the members they use are declared before router.
    RouterConfig config() {
        RouterConfig result;
        result.invoke_key = std::string(key);
        result.frontend_url = std::string(frontend);
        result.authorize = [this](std::string_view command, std::string_view window,
                                  std::string_view webview, const acl::RequestOrigin& origin) {
            return authority.authorize(command, window, webview, origin);
        };
        // Compares names exactly. A null result is what leads to the "plugin tray not found"
        // answer below.
        result.find_family = [this](std::string_view name) -> CommandFamily* {
            for (CommandFamily* family : families) {
                if (family->name() == name) return family;
            }
            return nullptr;
        };
        // Lines are joined with nothing in between, so each has to bring its own line break.
        result.diagnostic = [this](std::string_view line) { diagnostics += line; };
        return result;
    }

    // The reply of one call, or nullopt when none came.
    std::optional<CallReply> call(std::string command, std::string origin = std::string(frontend),
                                  std::string invoke_key = std::string(key),
                                  std::string window = "main") {
        CallRequest request;
        request.command = std::move(command);
        request.origin_url = std::move(origin);
        request.invoke_key = std::move(invoke_key);
        return call_with(std::move(request), std::move(window));
    }

    // The Responder writes to a local variable through a reference, so the call must be answered
    // or given up before this returns. The optional stays empty only if the Responder was
    // discarded, since one merely dropped answers with a failure.
    std::optional<CallReply> call_with(CallRequest request, std::string window = "main") {
        std::optional<CallReply> reply;
        router.handle(std::move(request),
                      CallerInfo{window, window, "", false, documents.current_generation(window)},
                      Responder([&reply](CallReply answer) { reply = std::move(answer); }));
        return reply;
    }

    // Returns the placeholder both for a missing reply and for a success. The failure value must
    // be a JSON string, as get<std::string>() throws on other types.
    std::string failure(std::string command, std::string origin = std::string(frontend)) {
        auto reply = call(std::move(command), std::move(origin));
        if (!reply || !reply->is_failure()) return "<no failure>";
        return reply->failure.get<std::string>();
    }

    // Members are constructed in this order, whatever the initializer list says. documents must
    // precede document and queue, and state, tasks and sink must precede context, which is built
    // from them. router comes last and is thus destroyed first, before anything its callbacks
    // refer to.
    acl::CommandAuthority authority;
    StateRegistry state;
    TaskPool tasks;
    NullSink sink;
    DocumentTracker documents;
    DocumentRef document;
    std::shared_ptr<ChannelDataQueue> queue;
    FamilyContext context;
    FakeWindowFamily window_family;
    // Shares the queue with the endpoints the tests create, so both work on the same channel data.
    ChannelFamily channel_family{queue};
    std::vector<CommandFamily*> families;
    std::string diagnostics;
    CallRouter router;
};

TEST_F(Fixture, PermittedCallsReachTheirFamily) {
    auto reply = call("plugin:window|inner_size");
    ASSERT_TRUE(reply);
    // nlohmann::json keeps object keys sorted, so height is written before width although the
    // handler lists width first.
    EXPECT_EQ(reply->json_text, "{\"height\":800,\"width\":1200}");
    EXPECT_EQ(window_family.seen, std::vector<std::string>{"inner_size"});
    EXPECT_EQ(window_family.grants, 1u);
}

// Sends the same page text twice, first to a command that reads no bytes and then to one that
// takes rgba as bytes, and compares both with an ordinary parse.
TEST_F(Fixture, ByteArraysReachACommandPackedOnlyWhereItReadsBytes) {
    std::string list = "[";
    // Values run from 0 to 255 and start again, ending at 399 % 256 = 143, so each fits in one
    // byte. The comma after the last number is then overwritten by the closing bracket.
    for (int i = 0; i < 400; ++i) list += std::to_string(i % 256) + ",";
    list.back() = ']';
    const std::string text =
        "{\"rgba\":" + list + ",\"icon\":{\"rgba\":" + list + "},\"other\":" + list + "}";
    const json general = json::parse(text);
    // Builds a new request on each use, because handling a call consumes it.
    auto packed = [&] {
        CallRequest request;
        request.command = "plugin:window|inner_size";
        request.origin_url = std::string(frontend);
        request.invoke_key = std::string(key);
        auto read = parse_page_json_packed(text);
        // ASSERT macros cannot be used in a lambda that returns a value, so the failure is only
        // recorded here and the if below protects the access.
        EXPECT_TRUE(read && read->has_packed);
        if (read) {
            request.body = std::move(read->value);
            request.packed_arrays = read->has_packed;
        }
        return request;
    };

    ASSERT_TRUE(call_with(packed()));
    window_family.rgba_as_bytes = true;
    ASSERT_TRUE(call_with(packed()));
    ASSERT_EQ(window_family.bodies.size(), 2u);
    // A command that reads no bytes sees the general reader's value.
    EXPECT_EQ(window_family.bodies[0], general);
    // One that does gets its top-level `rgba` as bytes, and JSON elsewhere.
    json& bytes = window_family.bodies[1];
    ASSERT_TRUE(is_packed_bytes(bytes["rgba"]));
    const auto read = json_bytes(bytes["rgba"]);
    ASSERT_TRUE(read);
    // Wrapping the bytes in json turns them back into an array of numbers, which can be compared
    // with the ordinary parse.
    EXPECT_EQ(json(*read), general["rgba"]);
    EXPECT_EQ(bytes["icon"], general["icon"]);
    EXPECT_EQ(bytes["other"], general["other"]);
}

TEST_F(Fixture, TheShellsOwnDocumentIsGrantedNothing) {
    // The offline page carries the frontend's URL but is the shell's own.
    CallRequest request;
    request.command = "plugin:window|inner_size";
    request.origin_url = std::string(frontend);
    request.invoke_key = std::string(key);
    std::optional<CallReply> reply;
    // The fourth field, true here and false in the other callers, marks the shell's own document.
    // It must outweigh a matching URL and a correct key.
    router.handle(std::move(request), CallerInfo{"main", "main", "", true},
                  Responder([&reply](CallReply answer) { reply = std::move(answer); }));
    ASSERT_TRUE(reply && reply->is_failure());
    EXPECT_EQ(reply->failure, "Command plugin:window|inner_size not allowed by ACL");
    EXPECT_TRUE(window_family.seen.empty());
}

// Refusals quote the whole identifier, while not-found answers give only the family or the
// command. A granted command such as plugin:tray|new gets as far as the family search and fails
// there because the Fixture registers no tray family.
TEST_F(Fixture, RefusalsAndNotFoundTexts) {
    const std::string remote = "https://evil.example";
    // The origin must match in scheme, host and port, so plain http and port 8443 are refused. A
    // name without "plugin:" passes the authority when the frontend sends it and ends as not
    // found; from a remote origin it is refused first.
    const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
        {{"plugin:window|set_title", std::string(frontend)},
         "Command plugin:window|set_title not allowed by ACL"},
        {{"plugin:Window|inner_size", std::string(frontend)},
         "Command plugin:Window|inner_size not allowed by ACL"},
        {{"plugin:window", std::string(frontend)}, "Command plugin:window not allowed by ACL"},
        {{"plugin:window|inner_size|x", std::string(frontend)},
         "Command plugin:window|inner_size|x not allowed by ACL"},
        {{"plugin:window|inner_size", remote},
         "Command plugin:window|inner_size not allowed by ACL"},
        {{"plugin:window|inner_size", "http://app.halvenor.example"},
         "Command plugin:window|inner_size not allowed by ACL"},
        {{"plugin:window|inner_size", "https://app.halvenor.example:8443"},
         "Command plugin:window|inner_size not allowed by ACL"},
        {{"plugin:tray|new", std::string(frontend)}, "plugin tray not found"},
        {{"plugin:window|title", std::string(frontend)}, "Command title not found"},
        {{"foo", std::string(frontend)}, "Command foo not found"},
        {{"foo", remote}, "Command foo not allowed by ACL"},
    };
    for (const auto& [input, text] : cases) {
        EXPECT_EQ(failure(input.first, input.second), text) << input.first << " " << input.second;
    }
    // This also covers plugin:window|inner_size|x: splitting it would yield inner_size, but the
    // authority judges the full text and refuses.
    EXPECT_TRUE(window_family.seen.empty());
}

TEST_F(Fixture, OtherWindowLabelsAreRefused) {
    // "main2" begins with a permitted label, so the refusal shows that labels are matched whole
    // and not by prefix.
    auto reply = call("plugin:window|inner_size", std::string(frontend), std::string(key), "main2");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->failure, "Command plugin:window|inner_size not allowed by ACL");
}

TEST_F(Fixture, ChannelFetchIsAnsweredForEveryOrigin) {
    // The call carries no channel id, and the complaint about that, in place of an ACL refusal,
    // shows that it got past the authority.
    EXPECT_EQ(failure("plugin:__HALVENOR_CHANNEL__|fetch"), "missing channel id header");
    EXPECT_EQ(failure("plugin:__HALVENOR_CHANNEL__|fetch", "https://evil.example"),
              "missing channel id header");
}

// The wrong keys are an empty one, one whose last letter differs only in case, and the right one
// with a character added, so neither a prefix match nor a case-blind match would pass.
TEST_F(Fixture, AWrongInvokeKeyIsNeverAnswered) {
    for (const std::string& wrong :
         std::vector<std::string>{"", "0123456789abcdefghiJ", std::string(key) + "x"}) {
        EXPECT_FALSE(call("plugin:window|inner_size", std::string(frontend), wrong)) << wrong;
    }
    EXPECT_TRUE(window_family.seen.empty());
    EXPECT_EQ(diagnostics, std::string(key_mismatch_line) + std::string(key_mismatch_line) +
                               std::string(key_mismatch_line));
    // The expected key must not show up in the diagnostics. As the third wrong key contains it,
    // echoing the received key would fail here too.
    EXPECT_EQ(diagnostics.find(key), std::string::npos);
    EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 3);
}

// A handler that throws answers its call with what it threw, once, and the
// next call goes through as usual; one that throws after answering sends
// nothing more. A call with a wrong key stays unanswered even then.
TEST_F(Fixture, AHandlerThatThrowsIsAnsweredOnceWithTheText) {
    // Collects answers in a vector because an optional would hide a second answer by overwriting
    // the first.
    std::vector<CallReply> answers;
    auto send = [&](std::string invoke_key) {
        CallRequest request;
        request.command = "plugin:window|inner_size";
        request.origin_url = std::string(frontend);
        request.invoke_key = std::move(invoke_key);
        router.handle(std::move(request), main_caller(), Responder([&answers](CallReply answer) {
                          answers.push_back(std::move(answer));
                      }));
    };
    window_family.throws = FakeWindowFamily::Throws::before;
    send(std::string(key));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].failure, "the command failed: the family broke");

    window_family.throws = FakeWindowFamily::Throws::after;
    send(std::string(key));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].json_text, "{\"height\":800,\"width\":1200}");

    window_family.throws = FakeWindowFamily::Throws::before;
    send("not the key");
    // Still two answers: a wrong key yields silence, not the failure text of a handler set to
    // throw.
    EXPECT_EQ(answers.size(), 2u);
    EXPECT_EQ(window_family.seen.size(), 2u);  // the key is checked before anything runs

    window_family.throws = FakeWindowFamily::Throws::never;
    send(std::string(key));
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_FALSE(answers[2].is_failure());
}

TEST_F(Fixture, SplitReadsFamilyAndCommand) {
    // Splitting does not judge whether a target exists or is permitted. A missing command or
    // family becomes an empty string, text after a second bar is dropped, and without the
    // "plugin:" prefix both parts stay empty.
    const std::tuple<const char*, bool, const char*, const char*> cases[] = {
        {"plugin:window|inner_size", true, "window", "inner_size"},
        {"plugin:window", true, "window", ""},
        {"plugin:window|inner_size|extra", true, "window", "inner_size"},
        {"plugin:|x", true, "", "x"},
        {"window|inner_size", false, "", ""},
    };
    for (auto [identifier, plugin, family, command] : cases) {
        const CommandTarget target = split_command(identifier);
        EXPECT_EQ(target.is_plugin, plugin) << identifier;
        EXPECT_EQ(target.family, family) << identifier;
        EXPECT_EQ(target.command, command) << identifier;
    }
}

TEST_F(Fixture, SchemeEndpointAnswersEveryRequest) {
    // The callback turns a label into its caller. Returning nullopt stands for a web view that no
    // longer exists.
    IpcEndpoint endpoint(
        router,
        [this](const std::string& label) -> std::optional<CallerInfo> {
            if (label != "main") return std::nullopt;
            return main_caller();
        },
        sink, queue);
    auto send = [&](std::string method, std::string label, Headers headers = {}) {
        HttpRequest request;
        request.method = std::move(method);
        // %3A is a colon and %7C a bar, so the path decodes to plugin:window|inner_size.
        request.url = "ipc://localhost/plugin%3Awindow%7Cinner_size";
        request.headers = std::move(headers);
        HttpResponse response;
        // The callback fills a local variable, so the endpoint has to answer before
        // handle_scheme_request returns.
        endpoint.handle_scheme_request(label, std::move(request),
                                       [&](HttpResponse answer) { response = std::move(answer); });
        return response;
    };
    auto body = [](const HttpResponse& response) {
        return std::string(response.body.begin(), response.body.end());
    };
    // A browser sends OPTIONS as a preflight without the call's own headers, so it must succeed
    // without an invoke key.
    const HttpResponse options = send("OPTIONS", "main");
    EXPECT_EQ(options.status, 200);
    EXPECT_TRUE(options.body.empty());
    EXPECT_EQ(*find_header(options.headers, "Access-Control-Allow-Headers"), "*");
    EXPECT_EQ(*find_header(options.headers, "Access-Control-Allow-Origin"), "*");

    const HttpResponse get = send("GET", "main");
    EXPECT_EQ(get.status, 405);
    EXPECT_EQ(body(get), "only POST and OPTIONS are allowed");
    EXPECT_EQ(get.content_type, "text/plain");
    // Scripts from another origin can read a custom response header only if it is exposed, and
    // Halvenor-Response tells the page how the call ended. Error responses need it as well.
    EXPECT_EQ(*find_header(get.headers, "Access-Control-Expose-Headers"), "Halvenor-Response");

    const HttpResponse gone = send("POST", "closed");
    EXPECT_EQ(gone.status, 500);
    EXPECT_EQ(body(gone), "failed to acquire webview reference");

    // A missing key header makes the request malformed and is answered with an explanation, unlike
    // a wrong key, which the router leaves unanswered.
    const HttpResponse malformed = send("POST", "main", {{"Content-Type", "application/json"}});
    EXPECT_EQ(malformed.status, 500);
    EXPECT_EQ(body(malformed), "missing Halvenor-Invoke-Key header");

    const HttpResponse ok = send("POST", "main",
                                 {{"Content-Type", "application/json"},
                                  {"Halvenor-Invoke-Key", std::string(key)},
                                  {"Origin", "https://app.halvenor.example"},
                                  {"Halvenor-Callback", "1"},
                                  {"Halvenor-Error", "2"}});
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(*find_header(ok.headers, "Halvenor-Response"), "ok");
    EXPECT_EQ(body(ok), "{\"height\":800,\"width\":1200}");
}

TEST_F(Fixture, MessageEndpointRepliesByScriptOrReportsJsonErrors) {
    IpcEndpoint endpoint(
        router, [this](const std::string&) { return std::optional<CallerInfo>(main_caller()); },
        sink, queue);
    // Without a callback id there is no page function to run, so the problem can only be reported
    // on the page's console.
    endpoint.handle_message("main",
                            R"({"cmd":"plugin:window|inner_size","error":2,"payload":{},)"
                            R"("__HALVENOR_INVOKE_KEY__":"0123456789abcdefghij"})",
                            "https://app.halvenor.example/");
    const std::string token = documents.current_token("main");
    ASSERT_EQ(token.size(), 20u);
    // The token goes through json(token).dump(), which adds the quotes and any escapes needed to
    // place it in the message.
    endpoint.handle_message("main",
                            R"({"cmd":"plugin:window|inner_size","callback":1,"error":2,)"
                            R"("payload":{},"options":{"customProtocolIpcBlocked":true},)"
                            R"("__HALVENOR_INVOKE_KEY__":"0123456789abcdefghij",)"
                            R"("__HALVENOR_DOCUMENT__":)" + json(token).dump() + "}",
                            "https://app.halvenor.example/");
    ASSERT_EQ(sink.scripts.size(), 2u);
    EXPECT_EQ(sink.scripts[0], "console.error(\"JSON error: missing field `callback`\")");
    // The result travels as JSON text in a single-quoted script string, which the page parses
    // before callback 1 receives it.
    EXPECT_EQ(sink.scripts[1],
              "window[\"__HALVENOR_BRIDGE__\"].runCallback(1, "
              "JSON.parse('{\"height\":800,\"width\":1200}'))");

    // A byte that is not UTF-8 where the reader stops: its message quotes the
    // byte, and the console line carries a replacement character instead of
    // the client ending on an exception.
    endpoint.handle_message("main", "{\"cmd\":\"x\",\"callback\":1,\xa8\"error\":2}",
                            "https://app.halvenor.example/");
    ASSERT_EQ(sink.scripts.size(), 3u);
    EXPECT_TRUE(sink.scripts[2].starts_with("console.error(\"JSON error: ")) << sink.scripts[2];
    EXPECT_NE(sink.scripts[2].find("\xef\xbf\xbd"), std::string::npos) << sink.scripts[2];
}

// A message is the shown document's only with the token that document was
// handed: one from an earlier document (another web process, whose messages
// may arrive after the web view has moved on), or with no token, is dropped
// unanswered, also when it nests too deep to be read; a wrong key still
// leaves its line.
TEST_F(Fixture, MessagesOfAnotherDocumentAreDropped) {
    IpcEndpoint endpoint(
        router, [this](const std::string&) { return std::optional<CallerInfo>(main_caller()); },
        sink, queue);
    // Without a token the field is left out altogether, while an empty string sends it empty; the
    // cases below need both. The key and token are written by dump(), but the payload is inserted
    // as it stands and has to be valid JSON.
    const auto message = [](std::string_view invoke_key, std::optional<std::string> token,
                            std::string payload = "{}") {
        std::string text = R"({"cmd":"plugin:window|inner_size","callback":1,"error":2,)"
                           R"("options":{"customProtocolIpcBlocked":true},"payload":)" +
                           payload + R"(,"__HALVENOR_INVOKE_KEY__":)" + json(invoke_key).dump();
        if (token) text += R"(,"__HALVENOR_DOCUMENT__":)" + json(*token).dump();
        return text + "}";
    };
    const std::string earlier = documents.current_token("main");
    // Beginning a second document under the same label replaces the current token. Storing it in
    // document keeps main_caller() in step, so only the messages are out of date.
    document = documents.begin("main");
    const std::string shown = documents.current_token("main");
    ASSERT_NE(earlier, shown);
    // 200 nested arrays are valid JSON but exceed the depth the reader accepts.
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    for (const auto& [token, payload] :
         std::vector<std::pair<std::optional<std::string>, std::string>>{
             {earlier, "{}"}, {std::nullopt, "{}"}, {"", "{}"}, {earlier, deep}}) {
        endpoint.handle_message("main", message(std::string(key), token, payload),
                                "https://app.halvenor.example/");
    }
    // The deep one's console line is all that reaches the page.
    ASSERT_EQ(sink.scripts.size(), 1u);
    EXPECT_TRUE(sink.scripts[0].starts_with("console.error(")) << sink.scripts[0];
    // Messages with a correct key and an outdated token are dropped without a diagnostic line.
    EXPECT_TRUE(diagnostics.empty());
    // Both key and token are wrong here, and the key line still appears, so the token must not be
    // what ends the handling first. The key has the usual 20 characters, which makes its content
    // the reason for refusal, not its length.
    endpoint.handle_message("main", message("wrong-key-0000000000", earlier),
                            "https://app.halvenor.example/");
    EXPECT_EQ(diagnostics, key_mismatch_line);
    // The counterpart to the dropped messages: the same text with the current token is answered,
    // so the token alone made the difference.
    endpoint.handle_message("main", message(std::string(key), shown), "https://app.halvenor.example/");
    ASSERT_EQ(sink.scripts.size(), 2u);
    EXPECT_TRUE(sink.scripts[1].starts_with(
        "window[\"__HALVENOR_BRIDGE__\"].runCallback(1, JSON.parse("))
        << sink.scripts[1];
}

// A call is answered exactly once: by its handler, or with the dropped-call
// failure when its responder goes away unused; never by both, never twice.
TEST(Responder, AnswersEachCallExactlyOnce) {
    std::vector<CallReply> answers;
    // Every Responder made here appends to the same vector, so its size counts the answers of all
    // of them together.
    auto recording = [&answers] {
        return Responder([&answers](CallReply reply) { answers.push_back(std::move(reply)); });
    };
    auto is_dropped = [](const CallReply& reply) {
        return reply.is_failure() && reply.failure == std::string(dropped_call_error);
    };

    { Responder unused = recording(); }
    // Leaving the inner block destroyed the Responder, and its destructor sent the failure.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(is_dropped(answers[0]));

    answers.clear();
    {
        const Responder used = recording();
        EXPECT_TRUE(used.respond(CallReply::ok(json{{"n", 1}})));
        // The return value tells whether this call delivered the answer, so the second attempt
        // gets false and its value is lost.
        EXPECT_FALSE(used.respond(CallReply::ok(json{{"n", 2}})));
    }
    // Checked after the block, so that an extra answer from the destructor of a used Responder
    // would be counted too.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].json_text, R"({"n":1})");

    answers.clear();
    {
        Responder target = recording();
        Responder source = recording();
        target = std::move(source);  // the call target held is dropped now
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_TRUE(is_dropped(answers[0]));
        EXPECT_TRUE(target.respond(CallReply::ok(json(true))));
    }
    // One answer for the call that target gave up and one for the call it took over. The
    // moved-from source holds nothing, so its destructor adds none.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].json_text, "true");

    answers.clear();
    {
        Responder discarded = recording();
        // Discarding is the deliberate way to stay silent: neither a later respond nor the
        // destructor sends anything.
        discarded.discard();
        EXPECT_FALSE(discarded.respond(CallReply::ok(json(1))));
    }
    EXPECT_TRUE(answers.empty());

    // An empty function is no sink: nothing to answer, nothing thrown.
    {
        const Responder empty{Responder::Sink{}};
        EXPECT_FALSE(empty.respond(CallReply::ok(json(1))));
    }
}

// Compares the commands in the product's allow table with two references, the expansion of
// core:default from the product's own catalog and the separately kept granted list. A command
// added to or removed from only one of them fails here.
TEST(ProductTables, GrantExactlyTheDefaultExpansion) {
    auto context = config::build_context(frontend);
    ASSERT_TRUE(context.has_value());
    const acl::Expansion expansion = acl::expand(context->catalog, "core:default");
    std::set<std::string> expected(expansion.allowed.begin(), expansion.allowed.end());
    std::set<std::string> granted;
    for (const auto& [command, grants] : context->tables.allow) granted.insert(command);
    EXPECT_EQ(granted, expected);
    // Kept in a variable so that begin and end below belong to the same vector.
    const std::vector<std::string> listed = granted_list::commands();
    EXPECT_EQ(granted, std::set<std::string>(listed.begin(), listed.end()));
    EXPECT_TRUE(context->tables.deny.empty());
}

}  // namespace
}  // namespace halvenor::bridge
