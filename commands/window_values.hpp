#pragma once
// Pieces the window and web-view families share: the label argument, the
// physical-pixel records they answer with, and running a command on the task
// pool with one reply.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "bridge/protocol/call.hpp"
#include "bridge/protocol/family.hpp"
#include "bridge/support/expected.hpp"
#include "commands/window_host.hpp"

namespace halvenor::commands {

// The `label` argument: absent, null or "" names `own` (the caller's window
// or web view); anything but a string or null is the invalid-arguments text.
Expected<std::string, std::string> label_arg(const bridge::Call& call, std::string_view own);

// {"width","height"} and {"x","y"} in physical pixels, members in that order.
nlohmann::ordered_json size_json(const Rect& rect, int scale_factor);
nlohmann::ordered_json position_json(const Rect& rect, int scale_factor);

// A success reply carrying the value's compact JSON text.
bridge::CallReply json_reply(const nlohmann::ordered_json& value);

// A failed host query: `not_found` when the label named nothing, else the
// shell's own text.
bridge::CallReply host_failure(const HostError& error, std::string_view not_found);

// Runs `command` on the task pool and answers the call with what it returns.
void spawn_command(bridge::Call call, bridge::FamilyContext& context,
                   std::function<bridge::CallReply(const bridge::Call&)> command);

}  // namespace halvenor::commands
