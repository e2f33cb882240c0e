// The custom-scheme transport: one HTTP-style request through the real
// endpoint, router and authority. Input: the method on the first line, the
// URL on the second, "Name: value" header lines up to an empty line, then
// the body. Every request is answered exactly once, except a well-formed
// POST with a wrong invoke key, which is never answered.

#include <nlohmann/json.hpp>

#include "acl/reserved_names.hpp"
#include "bridge/protocol/dispatch.hpp"
#include "bridge/protocol/request.hpp"
#include "fuzz_router.hpp"

using namespace halvenor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    bridge::HttpRequest request;
    request.method = std::string(input.line());
    request.url = std::string(input.line());
    while (!input.empty()) {
        const std::string_view line = input.line();
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        std::string_view name = line.substr(0, colon);
        std::string_view value =
            colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
        if (value.starts_with(' ')) value.remove_prefix(1);
        request.headers.emplace_back(std::string(name), std::string(value));
    }
    const std::string_view body = input.rest();
    request.body.assign(body.begin(), body.end());

    // What the parse alone makes of it decides whether an answer is due.
    bool answer_due = true;
    if (request.method == "POST") {
        auto parsed = bridge::parse_scheme_request(request);
        if (parsed) answer_due = parsed->invoke_key == fuzz::invoke_key;
    }

    fuzz::Router router;
    int answers = 0;
    const bool preflight = request.method == "OPTIONS";
    // The echo family's raw command answers with unchecked text on purpose;
    // everything else this client answers with is JSON. The command is
    // picked as the router picks it ("plugin:fuzz|raw|x" is raw too).
    const bridge::CommandTarget target =
        bridge::split_command(bridge::command_from_url(request.url));
    const bool raw =
        target.is_plugin && target.family == fuzz::echo_family && target.command == "raw";
    router.endpoint().handle_scheme_request(
        "main", std::move(request), [&answers, preflight, raw](bridge::HttpResponse response) {
            ++answers;
            FUZZ_CHECK(response.status == 200 || response.status == 405 || response.status == 500);
            if (preflight) {
                FUZZ_CHECK(response.status == 200 && response.body.empty());
                return;
            }
            if (response.status != 200) return;
            const std::string* status =
                bridge::find_header(response.headers, names::response_header);
            FUZZ_CHECK(status && (*status == "ok" || *status == "error"));
            // A failure body and every JSON success body is JSON the page can parse.
            if (response.content_type == "application/json" && !raw) {
                FUZZ_CHECK(nlohmann::json::accept(response.body.begin(), response.body.end()));
            }
        });
    FUZZ_CHECK(answers == (answer_due ? 1 : 0));
    return 0;
}
