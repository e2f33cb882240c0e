#pragma once
// The native half of the bridge as the two transport targets drive it: the
// real endpoint, router and command authority of this client, with the
// display-free families (path on a fake system, resources, image, channel)
// and an echo family that sends every body back, so replies of any shape
// are written as the page would receive them. Everything answers on the
// calling thread, so one input runs to its end before the next.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "acl/authority.hpp"
#include "acl/catalog.hpp"
#include "bridge/protocol/channel.hpp"
#include "bridge/protocol/dispatch.hpp"
#include "bridge/protocol/ipc.hpp"
#include "bridge/resources/resources.hpp"
#include "bridge/support/state_registry.hpp"
#include "bridge/support/task_pool.hpp"
#include "commands/image_family.hpp"
#include "commands/path_family.hpp"
#include "fuzz_support.hpp"

namespace halvenor::fuzz {

inline constexpr std::string_view invoke_key = "fuzz-invoke-key-0000";
// The token of the document the fuzzed messages come to (the seeds carry it).
inline constexpr std::string_view document_token = "fuzz-document-token";
inline constexpr std::string_view frontend_url = "https://app.halvenor.example/";
inline constexpr std::string_view echo_family = "fuzz";

// Keeps the last script per web view and checks that each is a complete
// statement the page can run: the reply scripts splice page data into code.
struct ScriptRecorder : bridge::ScriptSink {
    bool evaluate(const bridge::DocumentRef& document, std::string script) override {
        FUZZ_CHECK(document.webview == "main");
        FUZZ_CHECK(!script.empty());
        ++count;
        last = std::move(script);
        return true;
    }
    std::size_t count = 0;
    std::string last;
};

class EchoFamily final : public bridge::CommandFamily {
  public:
    EchoFamily() {
        m_commands.emplace("echo", [](bridge::Call call, bridge::FamilyContext&) {
            if (call.request.has_bytes_body()) {
                call.responder.respond(bridge::CallReply::ok_bytes(
                    std::get<bridge::Bytes>(std::move(call.request.body))));
            } else {
                call.responder.respond(
                    bridge::CallReply::ok(std::get<nlohmann::json>(call.request.body)));
            }
        });
        // The body as a failure value, and the body's text as unchecked JSON.
        m_commands.emplace("fail", [](bridge::Call call, bridge::FamilyContext&) {
            bridge::CallReply reply;
            reply.kind = bridge::CallReply::Kind::failure;
            if (!call.request.has_bytes_body()) {
                reply.failure = std::get<nlohmann::json>(call.request.body);
            }
            call.responder.respond(std::move(reply));
        });
        m_commands.emplace("raw", [](bridge::Call call, bridge::FamilyContext&) {
            std::string text;
            if (call.request.has_bytes_body()) {
                const auto& bytes = std::get<bridge::Bytes>(call.request.body);
                text.assign(bytes.begin(), bytes.end());
            } else {
                text = bridge::safe_dump(std::get<nlohmann::json>(call.request.body));
            }
            call.responder.respond(bridge::CallReply::ok_json(std::move(text)));
        });
        m_commands.emplace("drop", [](bridge::Call, bridge::FamilyContext&) {});
    }
    std::string_view name() const override { return echo_family; }
    const bridge::CommandTable& commands() const override { return m_commands; }

  private:
    bridge::CommandTable m_commands;
};

// A system with a home and nothing else; no call reaches the real one.
inline commands::PathSystem fake_path_system() {
    commands::PathSystem system;
    system.environment = [](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "HOME") return std::string("/home/fuzz");
        return std::nullopt;
    };
    system.account_home = [] { return std::optional<std::string>("/home/fuzz"); };
    system.executable_path = [] { return std::optional<std::string>("/opt/hv/bin/app"); };
    system.read_file = [](const std::string&) { return std::optional<std::string>(); };
    system.exists = [](const std::string&) { return true; };
    system.canonical = [](const std::string& path) { return std::optional<std::string>(path); };
    system.current_directory = [] { return Expected<std::string, std::string>("/home/fuzz"); };
    return system;
}

// The client's command authority, built once: it never changes at run time.
inline const acl::CommandAuthority& authority() {
    static const acl::CommandAuthority built(acl::build_catalog(),
                                             acl::resolve_default_tables(acl::build_catalog()));
    return built;
}

// One input's native side, made afresh so nothing one input parks or adds
// (channel bodies, resources) reaches the next.
class Router {
  public:
    Router()
        : m_resources([next = std::uint32_t{0}]() mutable {
              return Expected<std::uint32_t, std::string>(next++);
          }) {
        m_families.push_back(commands::make_path_family(
            commands::PathFacts{"com.halvenor.mobility", "Halvenor Private Hire",
                                [] { return std::optional<std::string>(); }},
            fake_path_system()));
        m_families.push_back(commands::make_resources_family(m_resources));
        m_families.push_back(commands::make_image_family(m_resources));
        m_families.push_back(std::make_unique<EchoFamily>());
        m_families.push_back(std::make_unique<bridge::ChannelFamily>(m_queue));
        for (auto& family : m_families) FUZZ_CHECK(family->setup(m_context).has_value());

        bridge::RouterConfig config;
        config.invoke_key = std::string(invoke_key);
        config.frontend_url = std::string(frontend_url);
        config.authorize =
            [](std::string_view command, std::string_view window, std::string_view webview,
               const acl::RequestOrigin& origin) -> acl::Grants {
            // The echo family stands in for any granted command.
            if (origin.local && command.starts_with("plugin:fuzz|")) {
                return std::make_shared<const std::vector<acl::CommandGrant>>(
                    std::vector<acl::CommandGrant>{acl::CommandGrant{}});
            }
            return authority().authorize(command, window, webview, origin);
        };
        config.find_family = [this](std::string_view name) -> bridge::CommandFamily* {
            for (auto& family : m_families) {
                if (family->name() == name) return family.get();
            }
            return nullptr;
        };
        config.diagnostic = [](std::string_view) {};
        m_router = std::make_unique<bridge::CallRouter>(std::move(config), m_context);
        m_endpoint = std::make_unique<bridge::IpcEndpoint>(
            *m_router,
            [this](const std::string& label) -> std::optional<bridge::CallerInfo> {
                if (label != "main") return std::nullopt;
                return bridge::CallerInfo{"main", "main", std::string(frontend_url), false,
                                          m_page.generation, std::string(document_token)};
            },
            m_scripts, m_queue);
    }

    const bridge::IpcEndpoint& endpoint() const { return *m_endpoint; }
    ScriptRecorder& scripts() { return m_scripts; }
    bridge::ChannelDataQueue& queue() { return *m_queue; }

  private:
    bridge::ResourceTables m_resources;
    bridge::DocumentTracker m_documents;
    bridge::DocumentRef m_page = m_documents.begin("main");
    std::shared_ptr<bridge::ChannelDataQueue> m_queue =
        std::make_shared<bridge::ChannelDataQueue>(m_documents);
    StateRegistry m_state;
    bridge::TaskPool m_tasks;
    ScriptRecorder m_scripts;
    bridge::FamilyContext m_context{m_state, m_tasks, m_scripts, m_documents};
    std::vector<std::unique_ptr<bridge::CommandFamily>> m_families;
    std::unique_ptr<bridge::CallRouter> m_router;
    std::unique_ptr<bridge::IpcEndpoint> m_endpoint;
};

}  // namespace halvenor::fuzz
