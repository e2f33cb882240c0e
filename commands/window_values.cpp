/*
 * Turns arguments and host results into the forms the window and web-view commands need, so that
 * both families treat labels, scaling and errors alike.
 */
#include "commands/window_values.hpp"

#include <memory>

#include "bridge/protocol/args.hpp"
#include "bridge/protocol/json_text.hpp"
#include "bridge/windows/geometry.hpp"
#include "commands/answer.hpp"

namespace halvenor::commands {

using nlohmann::ordered_json;

Expected<std::string, std::string> label_arg(const bridge::Call& call, std::string_view own) {
    auto label = bridge::optional<std::string>(call.command, call.request, "label");
    if (!label) return unexpected(std::move(label).error());
    // Presence is tested before emptiness, since the inner optional may hold nothing to look at.
    // With own set to main, a label of tools gives tools.
    if (!*label || (*label)->empty()) return std::string(own);
    return std::move(**label);
}

ordered_json size_json(const Rect& rect, int scale_factor) {
    return ordered_json{{"width", bridge::physical_length(rect.width, scale_factor)},
                        {"height", bridge::physical_length(rect.height, scale_factor)}};
}

ordered_json position_json(const Rect& rect, int scale_factor) {
    return ordered_json{{"x", bridge::physical_coordinate(rect.x, scale_factor)},
                        {"y", bridge::physical_coordinate(rect.y, scale_factor)}};
}

bridge::CallReply json_reply(const ordered_json& value) {
    // Titles and model names come from GTK as UTF-8; should one ever not be,
    // it is written with replacement characters rather than failing.
    bridge::CallReply reply = bridge::CallReply::ok_json(bridge::safe_dump(value));
    reply.serialized = true;
    return reply;
}

bridge::CallReply host_failure(const HostError& error, std::string_view not_found) {
    // The host's text is used only for shell errors; HostError::missing() leaves it empty, so the
    // caller's wording stands in.
    return bridge::CallReply::fail(error.not_found ? std::string(not_found) : error.text);
}

void spawn_command(bridge::Call call, bridge::FamilyContext& context,
                   std::function<bridge::CallReply(const bridge::Call&)> command) {
    // The command sees the call as const and returns its reply, so it leaves the answering to the
    // pool helper.
    answer_on_pool(std::move(call), context, std::move(command));
}

}  // namespace halvenor::commands
