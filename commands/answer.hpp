#pragma once
// Helpers for commands that answer inside the dispatch of their call.

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "bridge/call.hpp"
#include "bridge/expected.hpp"
#include "bridge/family.hpp"

namespace halvenor::commands {

// A JSON success or a failure text.
inline bridge::CallReply reply(Expected<nlohmann::json, std::string> result) {
    return result ? bridge::CallReply::ok(*result)
                  : bridge::CallReply::fail(std::move(result).error());
}

// A handler from `command(const Call&, FamilyContext&) -> CallReply`; the
// reply is sent before the handler returns.
template <class Command>
bridge::Handler answering(Command command) {
    return [command = std::move(command)](bridge::Call call, bridge::FamilyContext& context) {
        call.responder.respond(command(std::as_const(call), context));
    };
}

}  // namespace halvenor::commands
