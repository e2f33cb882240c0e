// Channel ids and the channel-data fetch: a fuzzed text as a channel
// argument and as the fetch command's channel-id header, and the scripts that
// carry a fuzzed body to a page channel. An accepted id is exactly the number
// written after the prefix; a fetch hands out a parked body once.

#include <charconv>

#include "acl/reserved_names.hpp"
#include "bridge/protocol/call_reader.hpp"
#include "bridge/protocol/channel.hpp"
#include "fuzz_support.hpp"

using namespace halvenor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::string text(input.line());
    const std::string_view body = input.rest();

    auto id = bridge::parse_channel_id(nlohmann::json(text));
    if (id) {
        std::string_view digits = std::string_view(text).substr(bridge::channel_prefix.size());
        FUZZ_CHECK(text.starts_with(bridge::channel_prefix));
        if (digits.starts_with('+')) digits.remove_prefix(1);
        std::uint64_t value = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        FUZZ_CHECK(error == std::errc{} && end == digits.data() + digits.size());
        FUZZ_CHECK(value == *id);
    } else {
        FUZZ_CHECK(id.error().starts_with("invalid channel value `"));
    }
    // Not a string at all.
    if (auto parsed = bridge::parse_page_json(text); parsed && !parsed->is_string()) {
        FUZZ_CHECK(!bridge::parse_channel_id(*parsed));
    }

    // The fetch command with the text as its header, on a queue holding one
    // parked body under id 7.
    bridge::DocumentTracker documents;
    const bridge::DocumentRef page = documents.begin("main");
    const bridge::DocumentRef other = documents.begin("other");
    bridge::ChannelDataQueue queue(documents, 7);
    const std::uint32_t parked =
        queue.park(page, bridge::ChannelBody(std::string("[1,2,3]"))).value();
    bridge::CallRequest request;
    request.headers.emplace_back(std::string(names::channel_id_header), text);
    // Another document never gets it, whatever the header says.
    FUZZ_CHECK(bridge::ChannelFamily::fetch(request, other, queue).is_failure());
    const bridge::CallReply first = bridge::ChannelFamily::fetch(request, page, queue);
    const bridge::CallReply second = bridge::ChannelFamily::fetch(request, page, queue);
    FUZZ_CHECK(second.is_failure());
    if (!first.is_failure()) {
        FUZZ_CHECK(first.json_text == "[1,2,3]");
        FUZZ_CHECK(queue.size() == 0);
    } else {
        FUZZ_CHECK(queue.size() == 1 && queue.take(page, parked));
    }

    // A body for the page: JSON text that is not JSON is never sent.
    struct Sink : bridge::ScriptSink {
        bool evaluate(const bridge::DocumentRef&, std::string script) override {
            scripts.push_back(std::move(script));
            return true;
        }
        std::vector<std::string> scripts;
    };
    Sink sink;
    auto shared_queue = std::make_shared<bridge::ChannelDataQueue>(documents);
    {
        bridge::PageChannel channel(id ? *id : 0, page, sink, shared_queue);
        const bool sent = channel.send(bridge::ChannelBody(std::string(body)));
        FUZZ_CHECK(sent == nlohmann::json::accept(body));
        channel.send(bridge::ChannelBody(bridge::Bytes(body.begin(), body.end())));
    }
    // The messages, then the end marker naming how many were sent.
    FUZZ_CHECK(!sink.scripts.empty());
    FUZZ_CHECK(
        sink.scripts.back().find("end: true, index: " + std::to_string(sink.scripts.size() - 1)) !=
        std::string::npos);
    return 0;
}
