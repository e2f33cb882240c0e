/*
 * Builds the navigation submenu and turns a chosen item into a script for the main web view. The
 * item ids join the two halves: build_menu gives them to the items and script_for maps them back,
 * so a new item needs an entry in both. Nothing is stored between calls, and the web view is
 * looked up afresh for each event.
 */
#include "src/wiring/nav_menu.hpp"

#include "acl/authority.hpp"
#include "shell/webview.hpp"
#include "shell/window.hpp"

namespace halvenor::nav {

std::string_view script_for(std::string_view item_id) {
    if (item_id == back_id) return "window.history.back()";
    if (item_id == forward_id) return "window.history.forward()";
    if (item_id == reload_id) return "window.location.reload()";
    return {};
}

Expected<bridge::menu::ObjectRef, Error> build_menu(AppHandle& handle) {
    bridge::menu::Factory& factory = handle.manager().menu_factory();
    bridge::menu::ObjectRef submenu = factory.submenu(std::nullopt, std::string(submenu_text));
    for (auto [id, text] : {std::pair{back_id, "Back"}, std::pair{forward_id, "Forward"},
                            std::pair{reload_id, "Reload"}}) {
        // The first item that cannot be appended ends the build with its error, so a caller never
        // receives a partly filled menu.
        if (auto added = submenu->append(factory.item(std::string(id), text)); !added) {
            return unexpected(added.error());
        }
    }
    bridge::menu::ObjectRef menu = factory.menu();
    if (auto added = menu->append(submenu); !added) return unexpected(added.error());
    return menu;
}

void handle_menu_event(AppHandle& handle, const std::string& item_id) {
    const std::string_view script = script_for(item_id);
    if (script.empty()) return;
    shell::Webview* webview = handle.runtime().find_webview(acl::main_window_label);
    if (!webview || !webview->window().is_webview_window()) return;
    // With its web process gone the page cannot run the script: Reload
    // loads it again in a new one.
    if (webview->web_process_gone()) {
        if (item_id == reload_id) webview->reload();
        return;
    }
    webview->evaluate_script(std::string(script));
}

}  // namespace halvenor::nav
