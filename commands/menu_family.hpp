#pragma once
// The `menu` command family: native menus built by the page, held in the
// calling web view's resource table, shown as menu bars or context menus
// through the MenuHost, and their clicks sent to page channels by menu id.

#include <memory>
#include <string>
#include <string_view>

#include "bridge/menus/menu_model.hpp"
#include "bridge/protocol/family.hpp"
#include "bridge/resources/resources.hpp"
#include "commands/menu_channels.hpp"
#include "commands/menu_host.hpp"
#include "commands/menu_resource.hpp"

namespace halvenor::commands {

inline constexpr std::string_view unexpected_kind_error = "unexpected menu item kind";
inline constexpr std::string_view menu_error_prefix = "menu error: ";
inline constexpr std::string_view predefined_needs_item_error =
    "a `Predefined` menu item needs `item` in its options";

// Texts of the default menu's submenus.
inline constexpr std::string_view default_edit_text = "Edit";
inline constexpr std::string_view default_window_text = "Window";
inline constexpr std::string_view default_help_text = "Help";

// What the About item of the default menu names.
struct MenuFacts {
    std::string name;
    std::string version;
};

struct MenuFamilyDeps {
    bridge::menu::Factory& factory;  // the process-wide id counter
    bridge::ResourceTables& tables;
    std::shared_ptr<MenuHost> host;
    MenuFacts facts;
};

std::unique_ptr<bridge::CommandFamily> make_menu_family(MenuFamilyDeps deps);

}  // namespace halvenor::commands
