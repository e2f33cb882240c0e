/*
 * Carries messages from the native side to page callbacks and serves the bodies that are too large
 * to embed in a script. A delivery is built first: a small body becomes part of the script, while
 * a larger one is parked in the queue and the script carries its id. The page then calls the
 * family's fetch with that id, which takes the body out of the queue. The queue is shared by
 * senders, fetches and document changes; its mutex guards the map of bodies, and each body is tied
 * to the document it was parked for.
 */
#include "bridge/protocol/channel.hpp"

#include <malloc.h>

#include "acl/reserved_names.hpp"
#include "bridge/protocol/reader_errors.hpp"
#include "bridge/protocol/scripts.hpp"
#include "bridge/support/text.hpp"

namespace halvenor::bridge {
namespace {

// Both limits are exclusive: JSON text of 8191 bytes goes inline and 8192 is parked; for raw bytes
// the switch is between 1023 and 1024.
bool fits_inline(const ChannelBody& body) {
    if (const auto* text = std::get_if<std::string>(&body)) return text->size() < inline_json_limit;
    return std::get<Bytes>(body).size() < inline_bytes_limit;
}

std::size_t body_size(const ChannelBody& body) {
    if (const auto* text = std::get_if<std::string>(&body)) return text->size();
    return std::get<Bytes>(body).size();
}

// Freeing this much at once is worth giving the memory back to the system.
constexpr std::size_t trim_threshold = std::size_t{16} << 20;

// Text becomes part of a script here, so callers must pass valid JSON.
std::string inline_expression(const ChannelBody& body) {
    if (const auto* text = std::get_if<std::string>(&body)) return json_value_expression(*text);
    return bytes_expression(std::get<Bytes>(body));
}

std::string invalid_channel_value(const std::string& value) {
    return "invalid channel value `" + value + "`, expected a string in the `" +
           std::string(channel_prefix) + "ID` format";
}

}  // namespace

std::optional<std::uint32_t> ChannelDataQueue::park(const DocumentRef& owner, ChannelBody&& body) {
    std::lock_guard lock(m_mutex);
    // Checked under the queue's lock: a document that is replaced now has its
    // bodies released after this, or this body is refused.
    if (!m_documents.is_current(owner)) return std::nullopt;
    const std::uint32_t id = m_next_id.fetch_add(1);
    // The id counter wraps from 4294967295 to 0. Should a body still be parked under a reused id,
    // insert_or_assign replaces it; a plain insert would keep the old body and hand out its id for
    // the new one.
    m_bodies.insert_or_assign(id, Parked{owner, std::move(body)});
    return id;
}

std::optional<ChannelBody> ChannelDataQueue::take(const DocumentRef& requester,
                                                  std::uint32_t data_id) {
    std::lock_guard lock(m_mutex);
    auto found = m_bodies.find(data_id);
    // A body parked by another document gives the same answer as an unknown id and stays in place
    // for its owner.
    if (found == m_bodies.end() || found->second.owner != requester) return std::nullopt;
    // Moved out and erased under one lock, so of two concurrent fetches for the same id only one
    // gets the body.
    ChannelBody body = std::move(found->second.body);
    m_bodies.erase(found);
    return body;
}

void ChannelDataQueue::discard(std::uint32_t data_id) {
    // Declared before the lock so that it is destroyed after the unlock: freeing a large body does
    // not hold up other threads. An unknown id leaves it empty.
    Parked released;
    std::lock_guard lock(m_mutex);
    if (auto found = m_bodies.find(data_id); found != m_bodies.end()) {
        released = std::move(found->second);
        m_bodies.erase(found);
    }
}

void ChannelDataQueue::release_stale(std::string_view webview) {
    // Counts payload bytes only. From 16777216 on the heap is trimmed, after the inner block has
    // closed and the bodies are really freed.
    std::size_t freed = 0;
    {
        // Collects the stale bodies and outlives the lock below, so they are freed once other
        // threads can use the queue again.
        std::map<std::uint32_t, Parked> released;
        std::lock_guard lock(m_mutex);
        // Read under the same lock that park holds for its own check, so no body for a replaced
        // document slips in during the sweep.
        const std::uint64_t current = m_documents.current_generation(webview);
        for (auto entry = m_bodies.begin(); entry != m_bodies.end();) {
            const DocumentRef& owner = entry->second.owner;
            if (owner.webview != webview || owner.generation == current) {
                ++entry;
                continue;
            }
            freed += body_size(entry->second.body);
            // The successor is taken first because extract removes the entry from the map, and the
            // loop could not advance from it afterwards. The node itself moves, so no body is
            // copied.
            auto next = std::next(entry);
            // In key order: each goes at the end of what was released.
            released.insert(released.end(), m_bodies.extract(entry));
            entry = next;
        }
    }
    // Large bodies that go at once leave the allocator's heap mostly free:
    // give it back to the system rather than keep the document's peak.
    if (freed >= trim_threshold) malloc_trim(0);
}

std::size_t ChannelDataQueue::size() const {
    std::lock_guard lock(m_mutex);
    return m_bodies.size();
}

std::size_t ChannelDataQueue::parked_bytes() const {
    std::lock_guard lock(m_mutex);
    std::size_t total = 0;
    for (const auto& [id, parked] : m_bodies) total += body_size(parked.body);
    return total;
}

Expected<std::uint32_t, std::string> parse_channel_id(const nlohmann::json& value) {
    if (!value.is_string()) {
        return unexpected(invalid_type(value, "a string"));
    }
    // get_ref borrows the string without a copy; it throws for other types, hence the check above.
    const std::string& text = value.get_ref<const std::string&>();
    // Both refusals ("invalid channel string", "invalid channel ID") reach the
    // page as the same text.
    if (text.size() < channel_prefix.size() || !text.starts_with(channel_prefix)) {
        return unexpected(invalid_channel_value(text));
    }
    unsigned id = 0;
    // The last argument accepts a plus sign: "__CHANNEL__:7" and "__CHANNEL__:+7" both give 7.
    if (!text::parse_u32(std::string_view(text).substr(channel_prefix.size()), id, true)) {
        return unexpected(invalid_channel_value(text));
    }
    return static_cast<std::uint32_t>(id);
}

std::optional<ChannelDelivery> callback_channel_delivery(const DocumentRef& document,
                                                         std::uint32_t callback_id,
                                                         ChannelBody body,
                                                         ChannelDataQueue& queue) {
    if (fits_inline(body)) {
        return ChannelDelivery{run_callback_expression(callback_id, inline_expression(body)), {}};
    }
    // A refused park means nothing is left in the queue, so the caller has nothing to discard.
    const auto data_id = queue.park(document, std::move(body));
    if (!data_id) return std::nullopt;
    return ChannelDelivery{fetch_parked_script(*data_id, callback_id, std::nullopt), data_id};
}

std::optional<ChannelDelivery> page_channel_delivery(const DocumentRef& document,
                                                     std::uint32_t callback_id, std::uint64_t index,
                                                     ChannelBody body, ChannelDataQueue& queue) {
    if (fits_inline(body)) {
        // Message 3 arrives as an object with the message and index: 3. The parked form below
        // passes the same index to the fetch script, so both routes keep the numbering.
        return ChannelDelivery{
            run_callback_expression(callback_id, "{ message: " + inline_expression(body) +
                                                     ", index: " + std::to_string(index) + " }"),
            {}};
    }
    const auto data_id = queue.park(document, std::move(body));
    if (!data_id) return std::nullopt;
    return ChannelDelivery{fetch_parked_script(*data_id, callback_id, index), data_id};
}

bool send_delivery(ScriptSink& scripts, const DocumentRef& document,
                   std::optional<ChannelDelivery> delivery, ChannelDataQueue& queue) {
    if (!delivery) return false;
    if (scripts.evaluate(document, std::move(delivery->script))) return true;
    // No script will fetch this body now; without the discard it would stay parked until the
    // document is replaced.
    if (delivery->parked) queue.discard(*delivery->parked);
    return false;
}

// The index is one past the last message: after messages 0, 1 and 2 the marker carries 3, which
// tells the page how many to expect.
std::string channel_end_script(std::uint32_t callback_id, std::uint64_t count) {
    return run_callback_expression(callback_id,
                                   "{ end: true, index: " + std::to_string(count) + " }");
}

PageChannel::PageChannel(std::uint32_t callback_id, DocumentRef document, ScriptSink& scripts,
                         std::shared_ptr<ChannelDataQueue> queue)
    : m_callback_id(callback_id),
      m_document(std::move(document)),
      m_scripts(scripts),
      m_queue(std::move(queue)) {}

PageChannel::~PageChannel() {
    // The result is ignored: if the document is gone, nobody is waiting for the marker.
    m_scripts.evaluate(m_document, channel_end_script(m_callback_id, m_count.load()));
}

bool PageChannel::send(ChannelBody body) {
    // Text bodies are spliced into a script: JSON only.
    if (const auto* text = std::get_if<std::string>(&body);
        text && !nlohmann::json::accept(*text)) {
        return false;
    }
    // Taken after the JSON check, so rejected text uses up no number. The atomic increment gives
    // concurrent senders distinct indexes.
    const std::uint64_t index = m_count.fetch_add(1);
    return send_delivery(
        m_scripts, m_document,
        page_channel_delivery(m_document, m_callback_id, index, std::move(body), *m_queue),
        *m_queue);
}

ChannelFamily::ChannelFamily(std::shared_ptr<ChannelDataQueue> queue) : m_queue(std::move(queue)) {
    // The handler captures its own share of the queue rather than `this`. It copies the member
    // because the constructor's parameter has already been moved from.
    m_commands.emplace("fetch", [queue = m_queue](Call call, FamilyContext&) {
        call.responder.respond(fetch(call.request, call.caller.document(), *queue));
    });
}

std::string_view ChannelFamily::name() const { return names::channel_family; }

void ChannelFamily::on_document_changed(std::string_view webview_label) {
    m_queue->release_stale(webview_label);
}

CallReply ChannelFamily::fetch(const CallRequest& request, const DocumentRef& requester,
                               ChannelDataQueue& queue) {
    const std::string* header = find_header(request.headers, names::channel_id_header);
    unsigned data_id = 0;
    // An absent header, one with other than visible ASCII and one that is no 32-bit number all get
    // the same error text.
    if (!header || !text::is_visible_ascii(*header) || !text::parse_u32(*header, data_id, true)) {
        return CallReply::fail(std::string(missing_channel_id_error));
    }
    // The body leaves the queue before the reply is made, so a second fetch with the same id gets
    // the data-not-found error.
    auto body = queue.take(requester, data_id);
    if (!body) return CallReply::fail(std::string(data_not_found_error));
    if (auto* bytes = std::get_if<Bytes>(&*body)) return CallReply::ok_bytes(std::move(*bytes));
    return CallReply::ok_json(std::move(std::get<std::string>(*body)));
}

}  // namespace halvenor::bridge
