#pragma once
// Calls one family's handlers directly, as the router would after
// authorization, and returns the reply.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "bridge/family.hpp"
#include "bridge/state_registry.hpp"
#include "bridge/task_pool.hpp"

namespace halvenor::testing {

struct NullScriptSink : bridge::ScriptSink {
    bool evaluate(std::string_view, std::string) override { return true; }
};

class FamilyCaller {
public:
    explicit FamilyCaller(bridge::CommandFamily& family) : m_family(family) {}

    // The reply of `command` with this body from the given web view and
    // window; nullopt when the family does not handle the command or sent no
    // reply.
    std::optional<bridge::CallReply> call(std::string_view command,
                                          nlohmann::json body = nlohmann::json::object(),
                                          std::string webview = "main",
                                          std::string window = "main") {
        const bridge::Handler* handler = m_family.find(command);
        if (!handler) return std::nullopt;
        std::optional<bridge::CallReply> reply;
        bridge::CallRequest request;
        request.command = "plugin:" + std::string(m_family.name()) + "|" + std::string(command);
        request.body = std::move(body);
        bridge::Call call{
            std::string(command),
            std::move(request),
            bridge::CallerInfo{std::move(webview), std::move(window), ""},
            {},
            bridge::Responder([&reply](bridge::CallReply answer) { reply = std::move(answer); })};
        (*handler)(std::move(call), m_context);
        return reply;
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

private:
    bridge::CommandFamily& m_family;
    StateRegistry m_state;
    bridge::TaskPool m_tasks;
    NullScriptSink m_sink;
    bridge::FamilyContext m_context{m_state, m_tasks, m_sink};
};

}  // namespace halvenor::testing
