/*
 * Carries out menu changes and context menus on the event loop while the calling worker waits.
 * Each method packs its arguments into a lambda, and on_main runs it and turns a failure of the
 * loop into an error text. The application menu is attached with the flag true and a window's own
 * menu with false; set_app_menu later reads that flag from the bar to decide which bars it may
 * take away.
 */
#include "src/wiring/shell_menu_host.hpp"

#include "shell/menu_bar.hpp"
#include "shell/runtime.hpp"
#include "shell/window.hpp"
#include "src/core/app_manager.hpp"

namespace halvenor {

// Whatever the work returns is wrapped once more, so work that itself returns an Expected comes
// back nested and its caller must unwrap the inner layer.
template <class Work>
auto ShellMenuHost::on_main(Work work) -> Expected<std::invoke_result_t<Work>, std::string> {
    auto answer = m_loop->run_on_main(std::move(work));
    if (!answer) return unexpected(std::move(answer).error().message);
    if constexpr (std::is_void_v<std::invoke_result_t<Work>>) {
        return {};
    } else {
        return std::move(*answer);
    }
}

Expected<commands::MenuRef, std::string> ShellMenuHost::set_app_menu(commands::MenuRef menu) {
    return on_main([runtime = m_runtime, menus = m_menus, menu = std::move(menu)] {
        // The old application menu leaves every window that shows it as the
        // application's, and the menu store.
        commands::MenuRef previous = menus->app_menu();
        for (shell::Window* window : runtime->windows()) {
            const shell::WindowMenuBar* bar = window->menu_bar();
            if (bar && bar->app_wide()) runtime->detach_menu(*window);
        }
        // Nothing is removed when no application menu was set before.
        if (previous) menus->remove(previous);
        menus->insert(menu);
        menus->set_app_menu(menu);
        // Windows with a menu of their own keep it; the others show the new one.
        for (shell::Window* window : runtime->windows()) {
            // This test depends on the first loop having run: with the old application-wide bars
            // still attached, those windows would be skipped.
            if (window->gtk_window() && !window->menu_bar()) {
                runtime->attach_menu(*window, menu, true);
            }
        }
        return previous;
    });
}

Expected<commands::WindowMenuChange, std::string> ShellMenuHost::set_window_menu(
    std::string_view label, commands::MenuRef menu) {
    auto change =
        on_main([runtime = m_runtime, label = std::string(label),
                 menu = std::move(menu)]() -> Expected<commands::WindowMenuChange, std::string> {
            shell::Window* window = runtime->find_window_by_label(label);
            if (!window) return commands::WindowMenuChange{};
            if (!window->gtk_window()) {
                return unexpected(std::string(commands::menu_not_initialized_error));
            }
            commands::WindowMenuChange result{true, nullptr};
            // Must be read before attach_menu changes the bar. The previous menu may be the
            // application's, since app_wide is not checked here.
            if (const shell::WindowMenuBar* bar = window->menu_bar()) result.previous = bar->menu();
            runtime->attach_menu(*window, menu, false);
            return result;
        });
    // Only a failure of the loop is handled here; an error from the work itself sits in the inner
    // Expected and is returned below.
    if (!change) return unexpected(std::move(change).error());
    return std::move(*change);
}

Expected<void, std::string> ShellMenuHost::popup(std::string_view label, commands::MenuRef menu,
                                                 std::optional<commands::PopupPosition> at) {
    return on_main([runtime = m_runtime, label = std::string(label), menu = std::move(menu), at] {
        shell::Window* window = runtime->find_window_by_label(label);
        if (!window) return;
        std::optional<shell::PopupPoint> point;
        if (at) point = shell::PopupPoint{at->x, at->y, at->physical};
        // A menu GTK cannot show (the window is not on screen) simply does
        // not appear, as a popup over no window would not.
        (void)runtime->popup_menu(*window, menu, point);
    });
}

}  // namespace halvenor
