#pragma once
// Channels: a page callback that the native side may call many times. Small
// messages travel inline in an evaluated script; larger ones are parked in the
// channel-data queue and pulled by the page with the channel family's fetch.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "bridge/call.hpp"
#include "bridge/expected.hpp"
#include "bridge/family.hpp"
#include "bridge/task_pool.hpp"

namespace halvenor::bridge {

inline constexpr std::string_view channel_prefix = "__CHANNEL__:";
inline constexpr std::size_t inline_json_limit = 8192;   // JSON below this travels inline
inline constexpr std::size_t inline_bytes_limit = 1024;  // bytes below this travel inline
inline constexpr std::string_view missing_channel_id_error = "missing channel id header";
inline constexpr std::string_view data_not_found_error = "data not found";

// A body for the page: JSON text or raw bytes.
using ChannelBody = std::variant<std::string, Bytes>;

// Parked bodies by data id; ids come from a wrapping 32-bit counter.
class ChannelDataQueue {
public:
    ChannelDataQueue() = default;
    // Starts the id counter elsewhere than 0 (to exercise the wrap).
    explicit ChannelDataQueue(std::uint32_t first_id) : m_next_id(first_id) {}

    std::uint32_t park(ChannelBody body);
    std::optional<ChannelBody> take(std::uint32_t data_id);
    std::size_t size() const;

private:
    std::atomic<std::uint32_t> m_next_id{0};
    mutable std::mutex m_mutex;
    std::map<std::uint32_t, ChannelBody> m_bodies;
};

// Parses a channel-id argument ("__CHANNEL__:" and a decimal callback id,
// optionally with "+"). Errors are the texts the page sees inside the
// invalid-arguments text.
Expected<std::uint32_t, std::string> parse_channel_id(const nlohmann::json& value);

// The script that delivers a body to one callback id (replies by script).
std::string callback_channel_script(std::uint32_t callback_id, ChannelBody body,
                                    ChannelDataQueue& queue);

// The script that delivers message number `index` of a page channel.
std::string page_channel_script(std::uint32_t callback_id, std::uint64_t index, ChannelBody body,
                                ChannelDataQueue& queue);

// The end marker after `count` messages.
std::string channel_end_script(std::uint32_t callback_id, std::uint64_t count);

// A channel a command received as an argument. Messages are numbered from 0;
// when the last holder lets go the end marker is sent once.
class PageChannel {
public:
    PageChannel(std::uint32_t callback_id, std::string webview_label, ScriptSink& scripts,
                std::shared_ptr<ChannelDataQueue> queue);
    ~PageChannel();
    PageChannel(const PageChannel&) = delete;
    PageChannel& operator=(const PageChannel&) = delete;

    std::uint32_t id() const { return m_callback_id; }
    // Returns false when the script could not be handed to the web view.
    bool send(ChannelBody body);
    bool send_json(const nlohmann::json& value) { return send(ChannelBody(value.dump())); }

private:
    std::uint32_t m_callback_id;
    std::string m_webview_label;
    ScriptSink& m_scripts;
    std::shared_ptr<ChannelDataQueue> m_queue;
    std::atomic<std::uint64_t> m_count{0};
};

// The channel family: `fetch` hands out one parked body, once.
class ChannelFamily final : public CommandFamily {
public:
    explicit ChannelFamily(std::shared_ptr<ChannelDataQueue> queue);
    std::string_view name() const override;
    const CommandTable& commands() const override { return m_commands; }

    // The fetch command's answer for a request's headers.
    static CallReply fetch(const CallRequest& request, ChannelDataQueue& queue);

private:
    std::shared_ptr<ChannelDataQueue> m_queue;
    CommandTable m_commands;
};

}  // namespace halvenor::bridge
