#pragma once
// What the menu family needs from the windowing runtime: menu bars of
// windows, the application menu and context menus. The application
// implements it over the shell: every call does its GTK work on the event
// loop while the calling worker waits, so it is called from the task pool
// only, never on the event-loop thread. Unit tests fake it.

#include <optional>
#include <string>
#include <string_view>

#include "bridge/menus/menu_model.hpp"
#include "bridge/support/expected.hpp"

namespace halvenor::commands {

using MenuRef = bridge::menu::ObjectRef;

// The text of a window menu-bar change that does not fit the window's
// state: the window is closing, and its menu bar can no longer be changed.
inline constexpr std::string_view menu_not_initialized_error =
    "menu error: This menu has not been initialized for this gtk window`";

// Where a context menu opens, relative to its window.
struct PopupPosition {
    double x = 0;
    double y = 0;
    bool physical = true;  // else logical pixels
};

// The outcome of giving a window its own menu bar.
struct WindowMenuChange {
    bool window_found = false;
    MenuRef previous;  // the menu the window showed before, if any
};

class MenuHost {
public:
    virtual ~MenuHost() = default;

    // Takes the current application menu off every window that shows it,
    // makes `menu` the application menu and shows it on every window that
    // shows no menu. Windows with a menu of their own keep it. Answers the
    // previous application menu (null when there was none).
    virtual Expected<MenuRef, std::string> set_app_menu(MenuRef menu) = 0;

    // Makes `menu` the labelled window's own menu bar.
    virtual Expected<WindowMenuChange, std::string> set_window_menu(std::string_view window,
                                                                    MenuRef menu) = 0;

    // Shows the menu or submenu as a context menu over the labelled window,
    // at `at` or at the pointer. A label that names no window does nothing.
    virtual Expected<void, std::string> popup(std::string_view window, MenuRef menu,
                                              std::optional<PopupPosition> at) = 0;
};

}  // namespace halvenor::commands
