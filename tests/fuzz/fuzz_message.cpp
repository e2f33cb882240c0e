// The message-handler transport: one posted text through the real endpoint,
// router and authority, answered by script. Input: the text as posted.
// A malformed message gets one console script and no reply (one nested too
// deep also gets its failure, when it carries the key and the document's
// token); a well-formed one with this run's key and the shown document's
// token gets exactly one reply script; any other gets nothing.

#include "bridge/protocol/request.hpp"
#include "fuzz_router.hpp"

using namespace halvenor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const std::string url = std::string(fuzz::frontend_url) + "index.html";

    auto parsed = bridge::parse_message(body, url);
    fuzz::Router router;
    router.endpoint().handle_message("main", body, url);

    if (!parsed) {
        // A call refused for its depth is still answered, when it carries
        // this run's key: the console line, then the failure.
        const auto ids = bridge::message_reply_ids(body);
        if (ids && ids->invoke_key == fuzz::invoke_key &&
            ids->document_token == fuzz::document_token) {
            FUZZ_CHECK(router.scripts().count == 2);
            FUZZ_CHECK(router.scripts().last.find(".runCallback(" + std::to_string(ids->error)) !=
                       std::string::npos);
        } else {
            FUZZ_CHECK(router.scripts().count == 1);
            FUZZ_CHECK(router.scripts().last.starts_with("console.error("));
        }
        return 0;
    }
    FUZZ_CHECK(parsed->request.origin_url == url);
    const bool key_matches = parsed->request.invoke_key == fuzz::invoke_key &&
                             parsed->document_token == fuzz::document_token;
    // A reply is one script; a large one parks its body for the document and
    // has the bridge fetch it, which is still one script.
    FUZZ_CHECK(router.scripts().count == (key_matches ? 1u : 0u));
    if (key_matches) {
        const std::string& script = router.scripts().last;
        FUZZ_CHECK(script.find(".runCallback(") != std::string::npos ||
                   script.find(".fetchParked(") != std::string::npos);
    }
    return 0;
}
