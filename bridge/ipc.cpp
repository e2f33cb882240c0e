/*
 * Carries page calls to the router and replies back, over two transports. A scheme request is
 * answered with an HTTP response, a posted message with a script evaluated in the web view. Both
 * paths look up the caller by label first, then parse, then hand the router a Responder that holds
 * what the answer needs, since the reply may come after the handler has returned.
 */
#include "bridge/ipc.hpp"

#include "acl/reserved_names.hpp"
#include "bridge/json_text.hpp"
#include "bridge/request.hpp"
#include "bridge/scripts.hpp"

namespace halvenor::bridge {
namespace {

// Every response of the scheme carries these, whatever its status.
HttpResponse with_access_headers(HttpResponse response) {
    // A page of another origin can read the response only with the first header, and can see the
    // reply-status header only because the second exposes it.
    response.headers.emplace_back("Access-Control-Allow-Origin", "*");
    response.headers.emplace_back("Access-Control-Expose-Headers",
                                  std::string(names::response_header));
    return response;
}

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace

// The status is 200 even for a failed call: the page tells success from failure by the
// reply-status header, and a failure's body is its JSON.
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

// Builds the script that settles the call: `callback` receives a success, `error` a failure. When
// a script cannot be built from the reply, the call fails with that reason, so the page still gets
// an answer.
std::string reply_script(std::uint32_t callback, std::uint32_t error, bool may_use_channel,
                         CallReply reply, ChannelDataQueue& queue) {
    auto fail_with = [error](const std::string& text) {
        return *run_callback_script(error, safe_dump(nlohmann::json(text)), true);
    };
    switch (reply.kind) {
        case CallReply::Kind::failure: {
            auto script = run_callback_script(error, safe_dump(reply.failure), true);
            return script ? std::move(*script) : fail_with(script.error());
        }
        case CallReply::Kind::bytes: {
            if (may_use_channel)
                return callback_channel_script(callback, std::move(reply.bytes), queue);
            auto script = run_callback_script(callback, bytes_json(reply.bytes), true);
            return script ? std::move(*script) : fail_with(script.error());
        }
        case CallReply::Kind::json:
            break;
    }
    // Only text that starts with a brace or bracket may take the channel. A reply such as 42 or
    // "ok", or empty text, goes straight into the script.
    const std::string& text = reply.json_text;
    const bool container = !text.empty() && (text.front() == '{' || text.front() == '[');
    if (may_use_channel && container) {
        // Text not marked as serialized is checked before it is queued, so malformed JSON reaches
        // the error callback instead of the channel.
        if (!reply.serialized && !nlohmann::json::accept(text)) {
            return fail_with(std::string("JSON error: the reply is not valid JSON"));
        }
        return callback_channel_script(callback, std::move(reply.json_text), queue);
    }
    auto script = run_callback_script(callback, text, reply.serialized);
    return script ? std::move(*script) : fail_with(script.error());
}

IpcEndpoint::IpcEndpoint(const CallRouter& router, WebviewLookup lookup, ScriptSink& scripts,
                         std::shared_ptr<ChannelDataQueue> queue)
    : m_router(router),
      m_lookup(std::move(lookup)),
      m_scripts(scripts),
      m_queue(std::move(queue)) {}

void IpcEndpoint::handle_scheme_request(const std::string& webview_label, HttpRequest request,
                                        HttpResponder respond) const {
    // A preflight is answered before the web view is looked up, and permits any request header.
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
    // Looked up before the request is parsed, so a label without a web view gets the 500 whatever
    // the body holds.
    const std::optional<CallerInfo> caller = m_lookup(webview_label);
    if (!caller) {
        respond(with_access_headers(HttpResponse::text(500, webview_gone_error)));
        return;
    }
    auto call = parse_scheme_request(std::move(request), m_origin_check);
    if (!call) {
        respond(with_access_headers(HttpResponse::text(500, call.error())));
        return;
    }
    m_router.handle(std::move(*call), *caller,
                    Responder([respond = std::move(respond)](CallReply reply) {
                        // The responder owns `respond`, which was moved into it.
                        respond(reply_response(std::move(reply)));
                    }));
}

void IpcEndpoint::handle_message(const std::string& webview_label, std::string body,
                                 std::string url) const {
    const std::optional<CallerInfo> caller = m_lookup(webview_label);
    // Without a caller the message is dropped, with no script evaluated.
    if (!caller) return;
    // The body is passed without a move because message_reply_ids reads it again when parsing
    // fails.
    auto parsed = parse_message(body, url);
    if (!parsed) {
        m_scripts.evaluate(webview_label, console_error_script("JSON error: " + parsed.error()));
        // A call whose payload nests too deep is still a call the page waits
        // for: refuse it, as the custom scheme does.
        if (auto ids = message_reply_ids(body)) {
            // The sink is captured by address and must outlive the reply; the queue is shared, and
            // the label and ids are copied.
            Responder responder([scripts = &m_scripts, queue = m_queue, label = webview_label,
                                 callback = ids->callback, error = ids->error](CallReply reply) {
                // A refusal is written into the script itself, never sent through the channel.
                scripts->evaluate(label,
                                  reply_script(callback, error, false, std::move(reply), *queue));
            });
            m_router.refuse(ids->invoke_key, std::move(responder), std::move(parsed).error());
        }
        return;
    }
    const CallRequest& request = parsed->request;
    // The channel fetch command must get its reply inline: answering it through the channel would
    // need yet another fetch. The same holds when the page reports the custom protocol as blocked.
    const bool may_use_channel =
        request.command != names::channel_fetch_command && !parsed->custom_protocol_ipc_blocked;
    // Built before the request is moved into the router, as it copies both callback ids out of it.
    Responder responder([scripts = &m_scripts, queue = m_queue, label = webview_label,
                         callback = request.callback, error = request.error,
                         may_use_channel](CallReply reply) {
        scripts->evaluate(label,
                          reply_script(callback, error, may_use_channel, std::move(reply), *queue));
    });
    m_router.handle(std::move(parsed->request), *caller, std::move(responder));
}

}  // namespace halvenor::bridge
