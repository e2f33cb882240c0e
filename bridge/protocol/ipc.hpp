#pragma once
// The two transports of page calls: the `ipc` custom scheme (reply as the
// HTTP response) and the `ipc` script message handler (reply by script).

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/protocol/channel.hpp"
#include "bridge/protocol/dispatch.hpp"
#include "bridge/protocol/http.hpp"
#include "bridge/protocol/request.hpp"

namespace halvenor::bridge {

inline constexpr std::string_view method_not_allowed_error = "only POST and OPTIONS are allowed";
// The calling web view cannot be found by its label any more.
inline constexpr std::string_view webview_reference_error = "failed to acquire webview reference";

// Finds the calling web view by label; nullopt when it is gone.
using WebviewLookup = std::function<std::optional<CallerInfo>(const std::string& label)>;

class IpcEndpoint {
  public:
    IpcEndpoint(const CallRouter& router, WebviewLookup lookup, ScriptSink& scripts,
                std::shared_ptr<ChannelDataQueue> queue);

    // One custom-scheme request; `respond` may be called from any thread.
    void handle_scheme_request(const std::string& webview_label, HttpRequest request,
                               HttpResponder respond) const;

    // One message posted to the script message handler. `url` is the
    // address of the document that posted it: the one its web view last
    // committed, not the target of a navigation still under way.
    void handle_message(const std::string& webview_label, std::string body, std::string url) const;

  private:
    void dispatch_message(const CallerInfo& caller, const DocumentRef& document,
                          const std::string& body, std::string url) const;

    const CallRouter& m_router;
    WebviewLookup m_lookup;
    ScriptSink& m_scripts;
    std::shared_ptr<ChannelDataQueue> m_queue;
    OriginCheck m_origin_check;
};

// The HTTP response for a call's reply.
HttpResponse reply_response(CallReply reply);

// How a call answered over the message interface is settled in its
// document: the script (the failure script when the reply cannot be
// embedded) and the body it parked, if any. nullopt when the reply would
// have to be parked for a document that is no longer shown.
std::optional<ChannelDelivery> reply_delivery(const DocumentRef& document, std::uint32_t callback,
                                              std::uint32_t error, bool may_use_channel,
                                              CallReply reply, ChannelDataQueue& queue);

}  // namespace halvenor::bridge
