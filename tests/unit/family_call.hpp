#pragma once
// Calls one family's handlers directly, as the router would after
// authorization, and returns the reply.

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "bridge/protocol/family.hpp"
#include "bridge/support/state_registry.hpp"
#include "bridge/support/task_pool.hpp"

namespace halvenor::testing {

struct NullScriptSink : bridge::ScriptSink {
    bool evaluate(const bridge::DocumentRef&, std::string) override { return true; }
};

// Runs `command` of the family with this body for the caller and waits for
// the reply, which some commands send from the task pool. A caller without
// a generation calls from the document its web view shows now. nullopt when
// the family does not handle the command or no reply came within ten seconds.
inline std::optional<bridge::CallReply> call_family(
    bridge::CommandFamily& family, bridge::FamilyContext& context, std::string_view command,
    std::variant<nlohmann::json, bridge::Bytes> body = nlohmann::json::object(),
    bridge::CallerInfo caller = {"main", "main", ""}) {
    const bridge::Handler* handler = family.find(command);
    if (!handler) return std::nullopt;
    if (caller.generation == 0) {
        caller.generation = context.documents.current_generation(caller.webview_label);
    }
    auto promise = std::make_shared<std::promise<bridge::CallReply>>();
    auto answered = promise->get_future();
    bridge::CallRequest request;
    request.command = "plugin:" + std::string(family.name()) + "|" + std::string(command);
    request.body = std::move(body);
    (*handler)(bridge::Call{std::string(command),
                            std::move(request),
                            std::move(caller),
                            {},
                            bridge::Responder([promise](bridge::CallReply reply) {
                                promise->set_value(std::move(reply));
                            })},
               context);
    if (answered.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        return std::nullopt;
    }
    return answered.get();
}

class FamilyCaller {
  public:
    explicit FamilyCaller(bridge::CommandFamily& family) : m_family(family) {
        m_documents.begin("main");
    }

    // The reply of `command` with this body from the given web view and
    // window; nullopt when the family does not handle the command or sent no
    // reply.
    std::optional<bridge::CallReply> call(std::string_view command,
                                          nlohmann::json body = nlohmann::json::object(),
                                          std::string webview = "main",
                                          std::string window = "main") {
        return call_family(m_family, m_context, command, std::move(body),
                           bridge::CallerInfo{std::move(webview), std::move(window), ""});
    }

    // The success value as JSON ("<failure: TEXT>" for a failure).
    nlohmann::json value(std::string_view command, nlohmann::json body = nlohmann::json::object(),
                         std::string webview = "main", std::string window = "main") {
        auto reply = call(command, std::move(body), std::move(webview), std::move(window));
        if (!reply) return "<no reply>";
        if (reply->is_failure()) return "<failure: " + reply->failure.get<std::string>() + ">";
        return nlohmann::json::parse(reply->json_text);
    }

    // The failure text ("<success>" when the call succeeded).
    std::string failure(std::string_view command, nlohmann::json body = nlohmann::json::object(),
                        std::string webview = "main", std::string window = "main") {
        auto reply = call(command, std::move(body), std::move(webview), std::move(window));
        if (!reply) return "<no reply>";
        if (!reply->is_failure()) return "<success: " + reply->json_text + ">";
        return reply->failure.get<std::string>();
    }

    StateRegistry& state() { return m_state; }
    bridge::DocumentTracker& documents() { return m_documents; }

  private:
    bridge::CommandFamily& m_family;
    StateRegistry m_state;
    bridge::TaskPool m_tasks;
    NullScriptSink m_sink;
    bridge::DocumentTracker m_documents;
    bridge::FamilyContext m_context{m_state, m_tasks, m_sink, m_documents};
};

}  // namespace halvenor::testing
