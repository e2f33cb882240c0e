#include "bridge/protocol/ipc.hpp"

#include "acl/reserved_names.hpp"
#include "bridge/protocol/json_text.hpp"
#include "bridge/protocol/request.hpp"
#include "bridge/protocol/scripts.hpp"

namespace halvenor::bridge {
namespace {

// Every response of the scheme carries these, whatever its status.
HttpResponse with_access_headers(HttpResponse response) {
    response.headers.emplace_back("Access-Control-Allow-Origin", "*");
    response.headers.emplace_back("Access-Control-Expose-Headers",
                                  std::string(names::response_header));
    return response;
}

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace

HttpResponse reply_response(CallReply reply) {
    HttpResponse response;
    response.status = 200;
    // The reply-status header and the two that with_access_headers adds.
    response.headers.reserve(3);
    response.headers.emplace_back(std::string(names::response_header),
                                  reply.is_failure() ? "error" : "ok");
    switch (reply.kind) {
        case CallReply::Kind::json:
            response.content_type = "application/json";
            response.body = to_bytes(reply.json_text);
            break;
        case CallReply::Kind::bytes:
            response.content_type = "application/octet-stream";
            response.body = std::move(reply.bytes);
            break;
        case CallReply::Kind::failure:
            response.content_type = "application/json";
            response.body = to_bytes(safe_dump(reply.failure));
            break;
    }
    return with_access_headers(std::move(response));
}

std::optional<ChannelDelivery> reply_delivery(const DocumentRef& document, std::uint32_t callback,
                                              std::uint32_t error, bool may_use_channel,
                                              CallReply reply, ChannelDataQueue& queue) {
    auto inline_script = [](std::string script) {
        return std::optional<ChannelDelivery>(ChannelDelivery{std::move(script), {}});
    };
    auto fail_with = [&](const std::string& text) {
        return inline_script(*run_callback_script(error, safe_dump(nlohmann::json(text)), true));
    };
    switch (reply.kind) {
        case CallReply::Kind::failure: {
            auto script = run_callback_script(error, safe_dump(reply.failure), true);
            return script ? inline_script(std::move(*script)) : fail_with(script.error());
        }
        case CallReply::Kind::bytes: {
            if (may_use_channel) {
                return callback_channel_delivery(document, callback, std::move(reply.bytes), queue);
            }
            auto script = run_callback_script(callback, bytes_json(reply.bytes), true);
            return script ? inline_script(std::move(*script)) : fail_with(script.error());
        }
        case CallReply::Kind::json:
            break;
    }
    const std::string& text = reply.json_text;
    const bool container = !text.empty() && (text.front() == '{' || text.front() == '[');
    if (may_use_channel && container) {
        if (!reply.serialized && !nlohmann::json::accept(text)) {
            return fail_with(std::string("JSON error: the reply is not valid JSON"));
        }
        return callback_channel_delivery(document, callback, std::move(reply.json_text), queue);
    }
    auto script = run_callback_script(callback, text, reply.serialized);
    return script ? inline_script(std::move(*script)) : fail_with(script.error());
}

IpcEndpoint::IpcEndpoint(const CallRouter& router, WebviewLookup lookup, ScriptSink& scripts,
                         std::shared_ptr<ChannelDataQueue> queue)
    : m_router(router),
      m_lookup(std::move(lookup)),
      m_scripts(scripts),
      m_queue(std::move(queue)) {}

void IpcEndpoint::handle_scheme_request(const std::string& webview_label, HttpRequest request,
                                        HttpResponder respond) const {
    if (request.method == "OPTIONS") {
        HttpResponse response;
        response.headers.emplace_back("Access-Control-Allow-Headers", "*");
        respond(with_access_headers(std::move(response)));
        return;
    }
    if (request.method != "POST") {
        respond(with_access_headers(HttpResponse::text(405, method_not_allowed_error)));
        return;
    }
    std::optional<CallerInfo> caller = m_lookup(webview_label);
    if (!caller) {
        respond(with_access_headers(HttpResponse::text(500, webview_reference_error)));
        return;
    }
    auto call = parse_scheme_request(std::move(request), m_origin_check);
    if (!call) {
        respond(with_access_headers(HttpResponse::text(500, call.error())));
        return;
    }
    m_router.handle(std::move(*call), std::move(*caller),
                    Responder([respond = std::move(respond)](CallReply reply) {
                        respond(reply_response(std::move(reply)));
                    }));
}

void IpcEndpoint::handle_message(const std::string& webview_label, std::string body,
                                 std::string url) const {
    const std::optional<CallerInfo> caller = m_lookup(webview_label);
    if (!caller) return;
    // Replies go to the document that sent the call and to no later one.
    const DocumentRef document = caller->document();
    try {
        dispatch_message(*caller, document, body, std::move(url));
    } catch (...) {
        // A message that could not even be read (memory ran out) fails as a
        // malformed one does; what a call's command throws is answered by
        // the router, inside the call.
        m_scripts.evaluate(
            document,
            console_error_script("JSON error: " + describe_exception(std::current_exception())));
    }
}

void IpcEndpoint::dispatch_message(const CallerInfo& caller, const DocumentRef& document,
                                   const std::string& body, std::string url) const {
    auto reply_responder = [&](std::uint32_t callback, std::uint32_t error, bool may_use_channel) {
        return Responder([scripts = &m_scripts, queue = m_queue, document, callback, error,
                          may_use_channel](CallReply reply) {
            send_delivery(*scripts, document,
                          reply_delivery(document, callback, error, may_use_channel,
                                         std::move(reply), *queue),
                          *queue);
        });
    };
    // Messages of different web processes are not ordered with one another:
    // a message that the web process of an earlier document sends after the
    // web view has committed another one, in another process, arrives as if
    // it were that document's. Only a message with the token the native side
    // handed the shown document is that document's; any other is dropped
    // unanswered (there is no page left to answer).
    const auto from_shown = [&](const std::optional<std::string>& token) {
        return token && !caller.document_token.empty() && *token == caller.document_token;
    };
    auto parsed = parse_message(body, url);
    if (!parsed) {
        m_scripts.evaluate(document, console_error_script("JSON error: " + parsed.error()));
        // A call whose payload nests too deep is still a call the page waits
        // for: refuse it, as the custom scheme does.
        if (auto ids = message_reply_ids(body)) {
            Responder responder = reply_responder(ids->callback, ids->error, false);
            if (!from_shown(ids->document_token)) {
                m_router.drop(ids->invoke_key, std::move(responder));
                return;
            }
            m_router.refuse(ids->invoke_key, std::move(responder), std::move(parsed).error());
        }
        return;
    }
    const CallRequest& request = parsed->request;
    const bool may_use_channel =
        request.command != names::channel_fetch_command && !parsed->custom_protocol_ipc_blocked;
    Responder responder = reply_responder(request.callback, request.error, may_use_channel);
    if (!from_shown(parsed->document_token)) {
        m_router.drop(request.invoke_key, std::move(responder));
        return;
    }
    m_router.handle(std::move(parsed->request), caller, std::move(responder));
}

}  // namespace halvenor::bridge
