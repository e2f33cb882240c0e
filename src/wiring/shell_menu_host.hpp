#pragma once
// The menu family's view of the shell: menu bars of windows, the
// application menu and context menus. Each call is posted to the event loop,
// does its GTK work there and is waited for by the calling worker.

#include <memory>

#include "commands/menu_host.hpp"
#include "shell/event_loop.hpp"

namespace halvenor {

namespace shell {
class Runtime;
}
class MenuRegistry;

class ShellMenuHost final : public commands::MenuHost {
public:
    // The runtime and the registry are touched only by work that runs on the
    // event loop, which ends before either goes.
    ShellMenuHost(shell::Runtime& runtime, std::shared_ptr<shell::EventLoop> loop,
                  MenuRegistry& menus)
        : m_runtime(&runtime), m_loop(std::move(loop)), m_menus(&menus) {}

    Expected<commands::MenuRef, std::string> set_app_menu(commands::MenuRef menu) override;
    Expected<commands::WindowMenuChange, std::string> set_window_menu(
        std::string_view window, commands::MenuRef menu) override;
    Expected<void, std::string> popup(std::string_view window, commands::MenuRef menu,
                                      std::optional<commands::PopupPosition> at) override;

private:
    template <class Work>
    auto on_main(Work work) -> Expected<std::invoke_result_t<Work>, std::string>;

    shell::Runtime* m_runtime;
    std::shared_ptr<shell::EventLoop> m_loop;
    MenuRegistry* m_menus;
};

}  // namespace halvenor
