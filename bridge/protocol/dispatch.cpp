/*
 * Takes a page's call from its invoke key to the handler that runs it. The key is checked first,
 * and a call with the wrong one is discarded unanswered. After that the caller's origin and grants
 * are worked out, the identifier is split into family and command, and the handler is looked up; a
 * failed step answers with an error text. Handlers receive the grants and the responder, and an
 * exception from any of these later steps becomes the call's answer.
 */
#include "bridge/protocol/dispatch.hpp"

#include "acl/catalog.hpp"
#include "acl/reserved_names.hpp"
#include "bridge/protocol/call_reader.hpp"

namespace halvenor::bridge {

std::string not_allowed_error(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

std::string plugin_not_found_error(std::string_view family) {
    return "plugin " + std::string(family) + " not found";
}

std::string command_not_found_error(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

// After the prefix, "a|b|c" gives family "a" and command "b"; whatever follows a second bar is
// ignored. With no bar the whole rest is the family and the command stays empty. An identifier
// without the prefix leaves both empty.
CommandTarget split_command(std::string_view identifier) {
    CommandTarget target;
    if (!identifier.starts_with(acl::command_prefix)) return target;
    target.is_plugin = true;
    std::string_view rest = identifier.substr(acl::command_prefix.size());
    const std::size_t bar = rest.find('|');
    target.family = std::string(rest.substr(0, bar));
    if (bar != std::string_view::npos) {
        std::string_view command = rest.substr(bar + 1);
        target.command = std::string(command.substr(0, command.find('|')));
    }
    return target;
}

CallRouter::CallRouter(RouterConfig config, FamilyContext& context)
    : m_config(std::move(config)),
      m_origins(m_config.frontend_url, m_config.family_schemes),
      m_context(context) {}

// The error text reaches only a caller that presented the right key; others get no answer at all.
void CallRouter::refuse(std::string_view invoke_key, Responder responder, std::string text) const {
    if (invoke_key != m_config.invoke_key) {
        if (m_config.diagnostic) m_config.diagnostic(key_mismatch_line);
        responder.discard();
        return;
    }
    responder.respond(CallReply::fail(std::move(text)));
}

// Discards the call in either case; the key only decides whether the mismatch is reported.
void CallRouter::drop(std::string_view invoke_key, Responder responder) const {
    if (invoke_key != m_config.invoke_key && m_config.diagnostic) {
        m_config.diagnostic(key_mismatch_line);
    }
    responder.discard();
}

void CallRouter::handle(CallRequest request, CallerInfo caller, Responder responder) const {
    if (request.invoke_key != m_config.invoke_key) {
        // Neither key is named: the line must not help anyone guess.
        if (m_config.diagnostic) m_config.diagnostic(key_mismatch_line);
        responder.discard();
        return;
    }
    // From here on the call is answered whatever happens: should anything
    // below throw (a family's handler, memory running out), the call is
    // answered with what was thrown, once, and the client goes on.
    const Responder barrier = responder.share();
    try {
        route(std::move(request), std::move(caller), std::move(responder));
    } catch (...) {
        barrier.respond(
            CallReply::fail(command_failed_error(describe_exception(std::current_exception()))));
    }
}

void CallRouter::route(CallRequest request, CallerInfo caller, Responder responder) const {
    // A shell document skips classify: its origin is built with false whatever its URL is.
    const acl::RequestOrigin origin = caller.shell_document
                                          ? acl::RequestOrigin{false, request.origin_url}
                                          : m_origins.classify(request.origin_url);
    auto grants =
        m_config.authorize(request.command, caller.window_label, caller.webview_label, origin);
    const CommandTarget target = split_command(request.command);
    // Only an application command from a local origin, with no app manifest, goes unchecked, and
    // it ends in the not-found answer below.
    const bool binds = target.is_plugin || !origin.local || m_config.has_app_manifest;
    // Fetch needs no grant because the queue hands a body only to the document it was parked for.
    // It is thus the one command whose handler can run with empty grants.
    const bool exempt = request.command == names::channel_fetch_command;
    // Checked before any lookup, so a caller without a grant gets the same answer whether or not
    // the command exists.
    if (binds && !exempt && !grants) {
        responder.respond(CallReply::fail(not_allowed_error(request.command)));
        return;
    }

    if (!target.is_plugin) {
        // The application registers no commands of its own.
        responder.respond(CallReply::fail(command_not_found_error(request.command)));
        return;
    }
    CommandFamily* family = m_config.find_family(target.family);
    if (!family) {
        responder.respond(CallReply::fail(plugin_not_found_error(target.family)));
        return;
    }
    const Handler* handler = family->find(target.command);
    if (!handler) {
        responder.respond(CallReply::fail(command_not_found_error(target.command)));
        return;
    }
    // The flag must be set only on a JSON body, or std::get throws. Arguments the family names as
    // bytes stay packed: an array of 300 small integers reaches such an argument as one binary
    // value and any other as 300 numbers.
    if (request.packed_arrays) {
        unpack_byte_arrays_except(std::get<nlohmann::json>(request.body),
                                  family->byte_arguments(target.command));
        request.packed_arrays = false;
    }
    Call call{target.command, std::move(request), std::move(caller), std::move(grants),
              std::move(responder)};
    (*handler)(std::move(call), m_context);
}

}  // namespace halvenor::bridge
