#pragma once
// The "Navigate" application menu: Back, Forward and Reload, acting on the
// page in the main window.

#include <string>
#include <string_view>

#include "src/wiring/application.hpp"

namespace halvenor::nav {

inline constexpr std::string_view submenu_text = "Navigate";
inline constexpr std::string_view back_id = "nav_back";
inline constexpr std::string_view forward_id = "nav_forward";
inline constexpr std::string_view reload_id = "nav_reload";

// The script that a navigation item runs, or empty for any other id.
std::string_view script_for(std::string_view item_id);

// Builds the application menu: one submenu "Navigate" with the three items.
Expected<bridge::menu::ObjectRef, Error> build_menu(AppHandle& handle);

// Runs the item's script in the main web view when its window consists of
// exactly that web view; ignores every other event.
void handle_menu_event(AppHandle& handle, const std::string& item_id);

}  // namespace halvenor::nav
