/*
 * Answers queries about windows, web views and monitors by running lambdas on the event loop.
 * Queries about one window go through with_window, which finds it and checks that it is still
 * alive; the web-view lookup and the two listings call on_main directly. Failures have two forms:
 * missing for a label that is not found, and a shell error carrying a text. The desktop theme is
 * the exception, read on the calling thread without the loop.
 */
#include "src/wiring/shell_window_host.hpp"

#include <type_traits>

#include "bridge/protocol/document.hpp"
#include "shell/portal_theme.hpp"
#include "shell/runtime.hpp"
#include "shell/webview.hpp"
#include "shell/window.hpp"
#include "shell/window_query.hpp"

namespace halvenor {

using commands::HostError;
using commands::HostResult;

// Runs `work` on the event loop and waits for its answer; a loop that has
// closed answers with its own text.
template <class Work>
auto ShellWindowHost::on_main(Work work) -> std::invoke_result_t<Work> {
    // The work must return a HostResult itself. A failure of the loop then fits the same type as a
    // failure of the work, and callers have a single layer to check.
    auto answer = m_loop->run_on_main(std::move(work));
    if (!answer) return unexpected(HostError::shell(std::move(answer).error().message));
    return std::move(*answer);
}

// Resolves the label on the main thread, at the moment of the query, and
// hands the window to `query` only while it still has its GTK window.
template <class Query>
auto ShellWindowHost::with_window(std::string_view label, Query query) {
    using Value = std::invoke_result_t<Query, shell::Window&>;
    // The query returns a plain value or void, and the wrapping into HostResult happens here, so
    // queries have no way to report an error of their own.
    return on_main([runtime = m_runtime, label = std::string(label),
                    query = std::move(query)]() -> HostResult<Value> {
        shell::Window* window = runtime->find_window_by_label(label);
        // The two failures stay distinct: missing means that no window has the label, while the
        // shell error means that the window is still known but its GTK window has gone.
        if (!window) return unexpected(HostError::missing());
        if (!window->gtk_window()) {
            return unexpected(HostError::shell(std::string(shell::window_gone_error)));
        }
        // A void query, such as the one in toggle_maximize, leaves no value to return, so it runs
        // first and an empty success follows.
        if constexpr (std::is_void_v<Value>) {
            query(*window);
            return {};
        } else {
            return query(*window);
        }
    });
}

HostResult<commands::WindowState> ShellWindowHost::window(std::string_view label) {
    return with_window(label,
                       [](shell::Window& window) { return shell::read_window_state(window); });
}

HostResult<std::optional<commands::MonitorState>> ShellWindowHost::current_monitor(
    std::string_view label) {
    // An empty optional is still a successful answer, separate from the errors of with_window.
    return with_window(label, [](shell::Window& window) { return shell::window_monitor(window); });
}

HostResult<std::optional<commands::MonitorState>> ShellWindowHost::primary_monitor(
    std::string_view label) {
    return with_window(label, [](shell::Window& window) { return shell::primary_monitor(window); });
}

HostResult<std::vector<commands::MonitorState>> ShellWindowHost::available_monitors(
    std::string_view label) {
    return with_window(label,
                       [](shell::Window& window) { return shell::display_monitors(window); });
}

HostResult<std::optional<commands::MonitorState>> ShellWindowHost::monitor_at_point(
    std::string_view label, int x, int y) {
    return with_window(
        label, [x, y](shell::Window& window) { return shell::monitor_at_point(window, x, y); });
}

HostResult<std::optional<commands::PointerPosition>> ShellWindowHost::cursor_position(
    std::string_view label) {
    // The window is not used for the position itself, but the label must still name a live one or
    // the query fails.
    return with_window(label, [](shell::Window&) { return shell::pointer_position(); });
}

HostResult<void> ShellWindowHost::toggle_maximize(std::string_view label) {
    // Read and change in one turn of the loop, so no state change of the
    // window can fall between the decision and the request.
    return with_window(label, [](shell::Window& window) {
        const commands::WindowState state = shell::read_window_state(window);
        switch (commands::maximize_action(state.resizable, state.maximized, state.maximizable)) {
            case commands::MaximizeAction::maximize:
                shell::set_maximized(window, true);
                break;
            case commands::MaximizeAction::unmaximize:
                shell::set_maximized(window, false);
                break;
            // Leaving the window as it is also counts as success, so the caller cannot tell it
            // from a change.
            case commands::MaximizeAction::none:
                break;
        }
    });
}

HostResult<std::vector<std::string>> ShellWindowHost::window_labels() {
    return on_main([runtime = m_runtime]() -> HostResult<std::vector<std::string>> {
        std::vector<std::string> labels;
        for (const shell::Window* window : runtime->windows()) {
            // Windows whose GTK window has gone are left out silently, where a query by label
            // would give an error.
            if (window->gtk_window()) labels.push_back(window->label());
        }
        return labels;
    });
}

HostResult<commands::WebviewState> ShellWindowHost::webview(std::string_view label) {
    return on_main(
        [runtime = m_runtime, label = std::string(label)]() -> HostResult<commands::WebviewState> {
            // The label names a web view here, not a window, which is why with_window is not used.
            const shell::Webview* webview = runtime->find_webview(label);
            if (!webview) return unexpected(HostError::missing());
            // Both the view and the GTK window that holds it must still exist before the state is
            // read.
            if (!webview->view() || !webview->window().gtk_window()) {
                return unexpected(HostError::shell(std::string(bridge::webview_unavailable_error)));
            }
            return shell::read_webview_state(*webview);
        });
}

HostResult<std::vector<commands::WebviewEntry>> ShellWindowHost::webviews() {
    return on_main([runtime = m_runtime]() -> HostResult<std::vector<commands::WebviewEntry>> {
        std::vector<commands::WebviewEntry> entries;
        for (const shell::Window* window : runtime->windows()) {
            if (!window->gtk_window()) continue;
            for (const auto& webview : window->webviews()) {
                // A window with two live web views gives two entries with the same window label;
                // one with none gives no entry.
                if (webview->view()) entries.push_back({window->label(), webview->label()});
            }
        }
        return entries;
    });
}

bridge::ThemeChoice ShellWindowHost::desktop_theme() {
    // Light is the fallback when the portal gives no color scheme, so callers always get a
    // definite theme.
    return shell::read_portal_color_scheme().value_or(bridge::ThemeChoice::light);
}

}  // namespace halvenor
