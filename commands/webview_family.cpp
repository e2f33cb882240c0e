/*
 * Answers size, position and list queries about web views from the host's data. The constructor
 * registers the commands, and those passed through add() do their work on the task pool. There a
 * handler settles the label if it needs one, asks the host and returns one reply, which becomes
 * the answer to the call.
 */
#include "commands/webview_family.hpp"

#include "acl/reserved_names.hpp"
#include "commands/window_values.hpp"

namespace halvenor::commands {
namespace {

using bridge::Call;
using bridge::CallReply;
using bridge::FamilyContext;
using nlohmann::ordered_json;

// Supplies the web-view wording for a label that matched nothing; other host errors keep their own
// text.
CallReply failure(const HostError& error) { return host_failure(error, webview_not_found_error); }

class WebviewFamily final : public bridge::TableFamily {
public:
    explicit WebviewFamily(std::shared_ptr<WindowHost> window_host)
        : TableFamily(names::family_webview), m_host(std::move(window_host)) {
        add("webview_size", [](WindowHost& host, const Call& call) {
            // Without a label the caller's own web view is meant, not its window.
            auto label = label_arg(call, call.caller.webview_label);
            if (!label) return CallReply::fail(label.error());
            auto webview = host.webview(*label);
            if (!webview) return failure(webview.error());
            return json_reply(size_json(webview->bounds, webview->scale_factor));
        });
        add("webview_position", [](WindowHost& host, const Call& call) {
            auto label = label_arg(call, call.caller.webview_label);
            if (!label) return CallReply::fail(label.error());
            auto webview = host.webview(*label);
            if (!webview) return failure(webview.error());
            return json_reply(position_json(webview->bounds, webview->scale_factor));
        });
        add("get_all_webviews", [](WindowHost& host, const Call&) {
            auto webviews = host.webviews();
            if (!webviews) return failure(webviews.error());
            // An explicit array makes an empty list answer an empty array, not null.
            ordered_json list = ordered_json::array();
            for (const WebviewEntry& entry : *webviews) {
                list.push_back(
                    ordered_json{{"window_label", entry.window_label}, {"label", entry.label}});
            }
            return json_reply(list);
        });
        // This client has no developer tools to open.
        add("internal_toggle_devtools",
            [](WindowHost&, const Call&) { return CallReply::ok(nullptr); });
    }

private:
    using Command = CallReply (*)(WindowHost&, const Call&);

    // Command is a plain function pointer, so handlers cannot capture and get the host as an
    // argument. The copied shared pointer keeps the host alive while a task is queued.
    void add(std::string_view command, Command run) {
        m_commands.emplace(command, [host = m_host, run](Call call, FamilyContext& context) {
            spawn_command(std::move(call), context,
                          [host, run](const Call& queued) { return run(*host, queued); });
        });
    }

    std::shared_ptr<WindowHost> m_host;
};

}  // namespace

std::unique_ptr<bridge::CommandFamily> make_webview_family(std::shared_ptr<WindowHost> host) {
    return std::make_unique<WebviewFamily>(std::move(host));
}

}  // namespace halvenor::commands
