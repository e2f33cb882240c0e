/*
 * Turns message bodies into scripts that call a page callback, and holds bodies too large to embed
 * until the page asks for them. A script builder either splices a small body into the callback
 * expression or parks it and returns a script that fetches it by id. ChannelFamily::fetch takes
 * the body out again, so the builders and the family have to share one queue. PageChannel adds
 * numbering on top of this and closes with the number of messages.
 */
#include "bridge/channel.hpp"

#include "acl/reserved_names.hpp"
#include "bridge/scripts.hpp"
#include "bridge/text.hpp"

namespace halvenor::bridge {
namespace {

// Both limits are exclusive: JSON text of 8191 bytes goes inline and 8192 is parked; for raw bytes
// the edge lies between 1023 and 1024.
bool fits_inline(const ChannelBody& body) {
    if (const auto* text = std::get_if<std::string>(&body)) return text->size() < inline_json_limit;
    return std::get<Bytes>(body).size() < inline_bytes_limit;
}

std::string inline_expression(const ChannelBody& body) {
    if (const auto* text = std::get_if<std::string>(&body)) return *text;
    return bytes_expression(std::get<Bytes>(body));
}

std::string invalid_channel_value(const std::string& value) {
    return "invalid channel value `" + value + "`, expected a string in the `" +
           std::string(channel_prefix) + "ID` format";
}

}  // namespace

std::uint32_t ChannelDataQueue::park(ChannelBody body) {
    // The atomic counter hands out distinct ids without the lock, and after 4294967295 it
    // continues at 0.
    const std::uint32_t id = m_next_id.fetch_add(1);
    std::lock_guard lock(m_mutex);
    // After a full wrap an id can come round again; a body still parked under it is then replaced.
    m_bodies.insert_or_assign(id, std::move(body));
    return id;
}

std::optional<ChannelBody> ChannelDataQueue::take(std::uint32_t data_id) {
    std::lock_guard lock(m_mutex);
    auto found = m_bodies.find(data_id);
    if (found == m_bodies.end()) return std::nullopt;
    // Moved out before the erase, which destroys the map node that holds it.
    ChannelBody body = std::move(found->second);
    m_bodies.erase(found);
    return body;
}

std::size_t ChannelDataQueue::size() const {
    std::lock_guard lock(m_mutex);
    return m_bodies.size();
}

Expected<std::uint32_t, std::string> parse_channel_id(const nlohmann::json& value) {
    if (!value.is_string()) {
        return unexpected("invalid type: " + std::string(value.type_name()) +
                          ", expected a string");
    }
    const std::string& text = value.get_ref<const std::string&>();
    // Both refusals ("invalid channel string", "invalid channel ID") reach the
    // page as the same text.
    if (text.size() < channel_prefix.size() || !text.starts_with(channel_prefix)) {
        return unexpected(invalid_channel_value(text));
    }
    unsigned id = 0;
    // Parsing starts after the 12-character prefix, so "__CHANNEL__:7" yields 7 and a bare prefix
    // leaves an empty string to parse.
    if (!text::parse_u32(std::string_view(text).substr(channel_prefix.size()), id, true)) {
        return unexpected(invalid_channel_value(text));
    }
    return static_cast<std::uint32_t>(id);
}

std::string callback_channel_script(std::uint32_t callback_id, ChannelBody body,
                                    ChannelDataQueue& queue) {
    if (fits_inline(body)) return run_callback_expression(callback_id, inline_expression(body));
    // Parking comes first because the script has to name the id. The body then stays in the queue
    // until a fetch takes it.
    const std::uint32_t data_id = queue.park(std::move(body));
    return fetch_parked_script(data_id, run_callback_expression(callback_id, "response"));
}

std::string page_channel_script(std::uint32_t callback_id, std::uint64_t index, ChannelBody body,
                                ChannelDataQueue& queue) {
    const std::string suffix = ", index: " + std::to_string(index) + " }";
    if (fits_inline(body)) {
        return run_callback_expression(callback_id,
                                       "{ message: " + inline_expression(body) + suffix);
    }
    const std::uint32_t data_id = queue.park(std::move(body));
    return fetch_parked_script(data_id,
                               run_callback_expression(callback_id, "{ message: response" + suffix));
}

std::string channel_end_script(std::uint32_t callback_id, std::uint64_t count) {
    return run_callback_expression(callback_id,
                                   "{ end: true, index: " + std::to_string(count) + " }");
}

PageChannel::PageChannel(std::uint32_t callback_id, std::string webview_label,
                         ScriptSink& scripts, std::shared_ptr<ChannelDataQueue> queue)
    : m_callback_id(callback_id),
      m_webview_label(std::move(webview_label)),
      m_scripts(scripts),
      m_queue(std::move(queue)) {}

PageChannel::~PageChannel() {
    // The count equals the next unused index: after messages 0, 1 and 2 the end marker carries
    // index 3.
    m_scripts.evaluate(m_webview_label, channel_end_script(m_callback_id, m_count.load()));
}

bool PageChannel::send(ChannelBody body) {
    // Text bodies are spliced into a script: JSON only.
    if (const auto* text = std::get_if<std::string>(&body); text && !nlohmann::json::accept(*text)) {
        return false;
    }
    // Numbered only after the JSON check, so refused text leaves no gap in the sequence. A number
    // is used up even when the evaluation then fails.
    const std::uint64_t index = m_count.fetch_add(1);
    return m_scripts.evaluate(m_webview_label,
                              page_channel_script(m_callback_id, index, std::move(body), *m_queue));
}

ChannelFamily::ChannelFamily(std::shared_ptr<ChannelDataQueue> queue) : m_queue(std::move(queue)) {
    // The handler captures its own shared_ptr, so the queue lives as long as any copy of the
    // handler does.
    m_commands.emplace("fetch", [queue = m_queue](Call call, FamilyContext&) {
        call.responder.respond(fetch(call.request, *queue));
    });
}

std::string_view ChannelFamily::name() const { return names::channel_family; }

CallReply ChannelFamily::fetch(const CallRequest& request, ChannelDataQueue& queue) {
    const std::string* header = find_header(request.headers, names::channel_id_header);
    unsigned data_id = 0;
    if (!header || !text::is_visible_ascii(*header) || !text::parse_u32(*header, data_id, true)) {
        return CallReply::fail(std::string(missing_channel_id_error));
    }
    // Taking removes the body, so a second fetch with the same id is answered with
    // data_not_found_error.
    auto body = queue.take(data_id);
    if (!body) return CallReply::fail(std::string(data_not_found_error));
    if (auto* bytes = std::get_if<Bytes>(&*body)) return CallReply::ok_bytes(std::move(*bytes));
    return CallReply::ok_json(std::move(std::get<std::string>(*body)));
}

}  // namespace halvenor::bridge
