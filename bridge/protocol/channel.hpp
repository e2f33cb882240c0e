#pragma once
// Channels: a page callback that the native side may call many times. Small
// messages travel inline in an evaluated script; larger ones are parked in the
// channel-data queue and pulled by the page with the channel family's fetch.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/protocol/call.hpp"
#include "bridge/protocol/document.hpp"
#include "bridge/protocol/family.hpp"
#include "bridge/support/expected.hpp"

namespace halvenor::bridge {

inline constexpr std::string_view channel_prefix = "__CHANNEL__:";
inline constexpr std::size_t inline_json_limit = 8192;   // JSON below this travels inline
inline constexpr std::size_t inline_bytes_limit = 1024;  // bytes below this travel inline
inline constexpr std::string_view missing_channel_id_error = "missing channel id header";
inline constexpr std::string_view data_not_found_error = "data not found";
// What the state registry calls the queue when it is missing.
inline constexpr std::string_view channel_queue_name = "the channel-data queue";

// A body for the page: JSON text or raw bytes.
using ChannelBody = std::variant<std::string, Bytes>;

// Parked bodies by data id; ids come from a wrapping 32-bit counter. Each
// body belongs to the document it was parked for: only that document can
// fetch it, and it is freed when the document is replaced or its web view
// goes.
class ChannelDataQueue {
  public:
    explicit ChannelDataQueue(const DocumentTracker& documents) : m_documents(documents) {}
    // Starts the id counter elsewhere than 0 (to exercise the wrap).
    ChannelDataQueue(const DocumentTracker& documents, std::uint32_t first_id)
        : m_documents(documents), m_next_id(first_id) {}

    // Parks a body for the document and returns its data id; nullopt, with
    // nothing parked, when the web view no longer shows that document.
    std::optional<std::uint32_t> park(const DocumentRef& owner, ChannelBody&& body);
    // Removes and returns the body parked under the id for this document;
    // nullopt for an id that another document parked.
    std::optional<ChannelBody> take(const DocumentRef& requester, std::uint32_t data_id);
    // Frees a body whose delivery could not be handed over.
    void discard(std::uint32_t data_id);
    // Frees the web view's bodies of every document but the one it shows now.
    void release_stale(std::string_view webview);
    std::size_t size() const;
    // The bytes parked in all.
    std::size_t parked_bytes() const;

  private:
    struct Parked {
        DocumentRef owner;
        ChannelBody body;
    };

    const DocumentTracker& m_documents;
    std::atomic<std::uint32_t> m_next_id{0};
    mutable std::mutex m_mutex;
    std::map<std::uint32_t, Parked> m_bodies;
};

// Parses a channel-id argument ("__CHANNEL__:" and a decimal callback id,
// optionally with "+"). Errors are the texts the page sees inside the
// invalid-arguments text.
Expected<std::uint32_t, std::string> parse_channel_id(const nlohmann::json& value);

// How a body reaches a page callback: one script, and the data id of the
// body it parked, if it parked one.
struct ChannelDelivery {
    std::string script;
    std::optional<std::uint32_t> parked;
};

// The delivery of a body to one callback id (replies by script). Small
// bodies travel inline; a larger one is parked for the document and fetched.
// nullopt when the body would have to be parked for a document that is no
// longer shown.
std::optional<ChannelDelivery> callback_channel_delivery(const DocumentRef& document,
                                                         std::uint32_t callback_id,
                                                         ChannelBody body, ChannelDataQueue& queue);

// The delivery of message number `index` of a page channel.
std::optional<ChannelDelivery> page_channel_delivery(const DocumentRef& document,
                                                     std::uint32_t callback_id, std::uint64_t index,
                                                     ChannelBody body, ChannelDataQueue& queue);

// Hands a delivery to the document; a body it parked is freed at once when
// the script cannot be handed over. False in that case.
bool send_delivery(ScriptSink& scripts, const DocumentRef& document,
                   std::optional<ChannelDelivery> delivery, ChannelDataQueue& queue);

// The end marker after `count` messages.
std::string channel_end_script(std::uint32_t callback_id, std::uint64_t count);

// A channel a command received as an argument. Messages are numbered from 0;
// when the last holder lets go the end marker is sent once. Everything it
// sends goes to the document that passed it, and to no later one.
class PageChannel {
  public:
    PageChannel(std::uint32_t callback_id, DocumentRef document, ScriptSink& scripts,
                std::shared_ptr<ChannelDataQueue> queue);
    ~PageChannel();
    PageChannel(const PageChannel&) = delete;
    PageChannel& operator=(const PageChannel&) = delete;

    std::uint32_t id() const { return m_callback_id; }
    const DocumentRef& document() const { return m_document; }
    // Returns false when the script could not be handed to the document.
    bool send(ChannelBody body);
    bool send_json(const nlohmann::json& value) { return send(ChannelBody(value.dump())); }

  private:
    std::uint32_t m_callback_id;
    DocumentRef m_document;
    ScriptSink& m_scripts;
    std::shared_ptr<ChannelDataQueue> m_queue;
    std::atomic<std::uint64_t> m_count{0};
};

// The channel family: `fetch` hands out one parked body, once, to the
// document it was parked for.
class ChannelFamily final : public CommandFamily {
  public:
    explicit ChannelFamily(std::shared_ptr<ChannelDataQueue> queue);
    std::string_view name() const override;
    const CommandTable& commands() const override { return m_commands; }
    void on_document_changed(std::string_view webview_label) override;

    // The fetch command's answer for a request's headers.
    static CallReply fetch(const CallRequest& request, const DocumentRef& requester,
                           ChannelDataQueue& queue);

  private:
    std::shared_ptr<ChannelDataQueue> m_queue;
    CommandTable m_commands;
};

}  // namespace halvenor::bridge
