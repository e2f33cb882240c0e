#pragma once
// Handling of one parsed call: invoke key, origin, authorization, then the
// family and command tables. Every call is answered exactly once, except a
// call with a wrong invoke key, which is never answered.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acl/authority.hpp"
#include "acl/origin.hpp"
#include "bridge/protocol/call.hpp"
#include "bridge/protocol/family.hpp"

namespace halvenor::bridge {

inline constexpr std::string_view key_mismatch_line =
    "ipc: dropped a call that did not carry this run's invoke key\n";

std::string not_allowed_error(std::string_view command);
std::string plugin_not_found_error(std::string_view family);
std::string command_not_found_error(std::string_view command);

// The identifier split into family and command ("plugin:" calls only).
struct CommandTarget {
    bool is_plugin = false;
    std::string family;
    std::string command;
};
CommandTarget split_command(std::string_view identifier);

struct RouterConfig {
    std::string invoke_key;
    std::string frontend_url;
    std::vector<std::string> family_schemes;
    bool has_app_manifest = false;
    // Runs under the authority's lock.
    std::function<acl::Grants(
        std::string_view, std::string_view, std::string_view, const acl::RequestOrigin&)>
        authorize;
    std::function<CommandFamily*(std::string_view)> find_family;
    // Where the mismatch line goes (standard error).
    std::function<void(std::string_view)> diagnostic;
};

class CallRouter {
  public:
    CallRouter(RouterConfig config, FamilyContext& context);

    void handle(CallRequest request, CallerInfo caller, Responder responder) const;

    // Answers a call that could not be read whole with the failure `text`,
    // after the same key check as handle: with another key, nothing.
    void refuse(std::string_view invoke_key, Responder responder, std::string text) const;

    // Drops a call that is not the caller's (another document's) without an
    // answer, after the same key check as handle, whose line it writes for
    // another key.
    void drop(std::string_view invoke_key, Responder responder) const;

  private:
    // Everything after the key check: origin, authorization, the tables.
    void route(CallRequest request, CallerInfo caller, Responder responder) const;

    RouterConfig m_config;
    acl::OriginClassifier m_origins;
    FamilyContext& m_context;
};

}  // namespace halvenor::bridge
