// The display-free half of one small call, timed and counted, on each
// transport: for the custom scheme, the request as the web-view layer hands
// it over (the headers a page's fetch carries) through the endpoint, the
// router, the command authority and the test family's echo to the HTTP
// response; for the script message, the page's message text through the
// same path to the reply script. Prints the time and the heap allocations
// per call, so a change to the call path can be judged without a display
// and without the noise of the web processes.
//
//   halvenor_core_call_bench [calls]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "acl/authority.hpp"
#include "acl/reserved_names.hpp"
#include "bridge/protocol/channel.hpp"
#include "bridge/protocol/dispatch.hpp"
#include "bridge/protocol/ipc.hpp"
#include "bridge/support/state_registry.hpp"
#include "bridge/support/task_pool.hpp"
#include "commands/test_family.hpp"
#include "src/core/context.hpp"

// Every allocation of the process passes through here, the C++ ones and
// GLib's alike, so the count covers the libraries the call path uses.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);

namespace {
// Only the benchmark's thread allocates while it counts; a plain load and
// store keep the count from costing a locked instruction per allocation.
std::atomic<unsigned long> allocations{0};
void count_allocation() {
    allocations.store(allocations.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}
}  // namespace

extern "C" void* malloc(std::size_t size) {
    count_allocation();
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
    count_allocation();
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* pointer, std::size_t size) {
    count_allocation();
    return __libc_realloc(pointer, size);
}

namespace {

using namespace halvenor;

constexpr std::string_view frontend = "http://127.0.0.1:47615/";
constexpr std::string_view key = "0123456789abcdefghij";

// Counts the reply scripts that carry the echoed payload back to the page.
struct CountingSink : bridge::ScriptSink {
    std::string_view expected;
    long delivered = 0;
    bool evaluate(const bridge::DocumentRef&, std::string script) override {
        if (script.find(expected) != std::string::npos) ++delivered;
        return true;
    }
};

// The headers WebKit hands over for the bridge's fetch of a small JSON call.
bridge::Headers page_headers(unsigned callback) {
    return {
        {"Origin", std::string(frontend.substr(0, frontend.size() - 1))},
        {"Referer", std::string(frontend) + "bench.html"},
        {"Accept", "*/*"},
        {"User-Agent",
         "Mozilla/5.0 (X11; Ubuntu; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "Version/18.0 Safari/605.1.15"},
        {"Content-Type", "application/json"},
        {std::string(names::callback_header), std::to_string(callback)},
        {std::string(names::error_header), std::to_string(callback + 1)},
        {std::string(names::invoke_key_header), std::string(key)},
    };
}

}  // namespace

int main(int argc, char** argv) {
    const long calls = argc > 1 ? std::atol(argv[1]) : 200000;
    if (calls <= 0) {
        std::fprintf(stderr, "usage: %s [calls], with calls a positive number\n", argv[0]);
        return 2;
    }
    auto context = config::build_context(frontend);
    if (!context) {
        std::fprintf(stderr, "context: %s\n", context.error().message.c_str());
        return 1;
    }
    // As the benchmark builds of the client do, the echo family is granted
    // to the main window's pages.
    commands::grant_test_family(context->tables.allow);
    const acl::CommandAuthority authority(context->catalog, context->tables);
    StateRegistry state;
    bridge::TaskPool tasks;
    CountingSink sink;
    bridge::DocumentTracker documents;
    const bridge::DocumentRef document = documents.begin("main");
    bridge::FamilyContext family_context{state, tasks, sink, documents};
    const std::unique_ptr<bridge::CommandFamily> echo = commands::make_test_family();

    bridge::RouterConfig config;
    config.invoke_key = std::string(key);
    config.frontend_url = std::string(frontend);
    config.has_app_manifest = context->tables.has_app_manifest;
    config.authorize = [&authority](std::string_view command, std::string_view window,
                                    std::string_view webview, const acl::RequestOrigin& origin) {
        return authority.authorize(command, window, webview, origin);
    };
    config.find_family = [&echo](std::string_view name) -> bridge::CommandFamily* {
        return name == echo->name() ? echo.get() : nullptr;
    };
    const bridge::CallRouter router(std::move(config), family_context);
    const bridge::IpcEndpoint endpoint(
        router,
        [&document](const std::string& label) -> std::optional<bridge::CallerInfo> {
            return bridge::CallerInfo{label, label, "", false, document.generation};
        },
        sink, std::make_shared<bridge::ChannelDataQueue>(documents));

    const std::string url = "ipc://localhost/plugin%3Aecho%7Cecho";
    const std::string body = R"({"n":1})";
    auto make_request = [&](unsigned id) {
        bridge::HttpRequest request;
        request.method = "POST";
        request.url = url;
        request.headers = page_headers(id);
        request.body.assign(body.begin(), body.end());
        return request;
    };
    long answered = 0;
    auto scheme_call = [&](unsigned id) {
        endpoint.handle_scheme_request(
            "main", make_request(id), [&answered, &body](bridge::HttpResponse response) {
                if (response.status == 200 && std::equal(response.body.begin(), response.body.end(),
                                                         body.begin(), body.end())) {
                    ++answered;
                }
            });
    };
    // The text the bridge's fallback transport posts for the same call.
    auto make_message = [&](unsigned id) {
        return R"({"cmd":"plugin:echo|echo","callback":)" + std::to_string(id) + R"(,"error":)" +
               std::to_string(id + 1) +
               R"(,"options":{"customProtocolIpcBlocked":false},"payload":)" + body + ",\"" +
               std::string(names::invoke_key_field) + "\":\"" + std::string(key) + "\"}";
    };
    const std::string page_url = std::string(frontend) + "bench.html";
    // The web-view layer hands over the text and the page's URL, each a
    // string of its own.
    auto make_message_input = [&](unsigned id) {
        return std::make_pair(make_message(id), std::string(page_url));
    };
    auto message_call = [&](unsigned id) {
        auto [text, page] = make_message_input(id);
        endpoint.handle_message("main", std::move(text), std::move(page));
    };
    sink.expected = body;

    // Runs calls of one transport and prints their time and allocations.
    // The input (the request, or the message text) is what the web-view
    // layer builds; its allocations are counted apart so the figure shows
    // the bridge's own share.
    auto measure = [&](const char* title, auto&& call, auto&& make_input, const long& replies) {
        for (unsigned i = 0; i < 10000; ++i) call(i * 2);
        const long replies_before = replies;
        const unsigned long before_input = allocations.load();
        make_input(7);
        const unsigned long input_allocations = allocations.load() - before_input;

        const unsigned long before = allocations.load();
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < calls; ++i) call(static_cast<unsigned>(i * 2));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        const unsigned long counted = allocations.load() - before;

        if (replies - replies_before != calls) {
            std::fprintf(stderr, "%s: only %ld of %ld calls were answered with the body\n", title,
                         replies - replies_before, calls);
            return false;
        }
        const double ns = std::chrono::duration<double, std::nano>(elapsed).count() / calls;
        std::printf("%s: %ld calls\n", title, calls);
        std::printf("  time per call            %8.0f ns\n", ns);
        std::printf("  allocations per call     %8.1f (building the input: %lu)\n",
                    static_cast<double>(counted) / calls, input_allocations);
        return true;
    };
    const bool ok = measure("core scheme call (endpoint, router, authority, echo)", scheme_call,
                            make_request, answered) &&
                    measure("core message call (endpoint, router, authority, echo, reply script)",
                            message_call, make_message_input, sink.delivered);
    return ok ? 0 : 1;
}
