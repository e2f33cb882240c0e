#pragma once
// The window queries' view of the shell: each query is posted to the event
// loop, resolves its label there and reads GTK on the main thread, while the
// calling worker waits. No window or web-view pointer leaves the main thread,
// so a window closed between two queries is simply not found (or found
// closing) by the next one.

#include <memory>

#include "commands/window_host.hpp"
#include "shell/event_loop.hpp"

namespace halvenor {

namespace shell {
class Runtime;
}

class ShellWindowHost final : public commands::WindowHost {
public:
    // The runtime is touched only by work that runs on the event loop, which
    // ends before the runtime goes.
    ShellWindowHost(shell::Runtime& runtime, std::shared_ptr<shell::EventLoop> loop)
        : m_runtime(&runtime), m_loop(std::move(loop)) {}

    commands::HostResult<commands::WindowState> window(std::string_view label) override;
    commands::HostResult<std::optional<commands::MonitorState>> current_monitor(
        std::string_view label) override;
    commands::HostResult<std::optional<commands::MonitorState>> primary_monitor(
        std::string_view label) override;
    commands::HostResult<std::vector<commands::MonitorState>> available_monitors(
        std::string_view label) override;
    commands::HostResult<std::optional<commands::MonitorState>> monitor_at_point(
        std::string_view label, int x, int y) override;
    commands::HostResult<std::optional<commands::PointerPosition>> cursor_position(
        std::string_view label) override;
    commands::HostResult<void> toggle_maximize(std::string_view label) override;
    commands::HostResult<std::vector<std::string>> window_labels() override;
    commands::HostResult<commands::WebviewState> webview(std::string_view label) override;
    commands::HostResult<std::vector<commands::WebviewEntry>> webviews() override;
    bridge::ThemeChoice desktop_theme() override;

private:
    template <class Work>
    auto on_main(Work work) -> std::invoke_result_t<Work>;
    template <class Query>
    auto with_window(std::string_view label, Query query);

    shell::Runtime* m_runtime;
    std::shared_ptr<shell::EventLoop> m_loop;
};

}  // namespace halvenor
