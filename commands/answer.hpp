#pragma once
// Helpers for commands that answer inside the dispatch of their call, or
// from the task pool.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/protocol/call.hpp"
#include "bridge/protocol/family.hpp"
#include "bridge/support/expected.hpp"
#include "bridge/support/task_pool.hpp"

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

// Runs `command(const Call&) -> CallReply` for the call on the task pool and
// answers with what it returns. A command that throws is answered with the
// command-failed text; the call is answered once either way.
template <class Command>
void answer_on_pool(bridge::Call call, bridge::FamilyContext& context, Command command) {
    auto shared = std::make_shared<bridge::Call>(std::move(call));
    auto failure = std::make_shared<bridge::Responder>(shared->responder.share());
    context.tasks.spawn(
        [shared, command = std::move(command)]() mutable {
            shared->responder.respond(command(std::as_const(*shared)));
        },
        [failure](std::string_view what) {
            failure->respond(bridge::CallReply::fail(bridge::command_failed_error(what)));
        });
}

}  // namespace halvenor::commands
