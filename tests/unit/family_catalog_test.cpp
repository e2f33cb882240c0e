// The command tables of every family the client registers agree with the
// permission catalog, both ways.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "acl/catalog.hpp"
#include "acl/reserved_names.hpp"
#include "src/core/context.hpp"
#include "src/core/family_list.hpp"

namespace halvenor {
namespace {

// Catalogued families that the client registers no family for: calls to
// them are answered "plugin tray not found".
const std::set<std::string_view> unregistered_by_design = {names::family_tray};

// Granted commands that their family leaves unhandled, so the router
// answers "Command NAME not found".
const std::set<std::string> not_found_by_design = {
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:window|activity_name",
    "plugin:window|scene_identifier",
};

// Hosts that are never asked anything: only the command tables are read.
struct NoWindowHost final : commands::WindowHost {
    static commands::HostError none() { return commands::HostError::missing(); }
    commands::HostResult<commands::WindowState> window(std::string_view) override {
        return unexpected(none());
    }
    commands::HostResult<std::optional<commands::MonitorState>> current_monitor(
        std::string_view) override {
        return unexpected(none());
    }
    commands::HostResult<std::optional<commands::MonitorState>> primary_monitor(
        std::string_view) override {
        return unexpected(none());
    }
    commands::HostResult<std::vector<commands::MonitorState>> available_monitors(
        std::string_view) override {
        return unexpected(none());
    }
    commands::HostResult<std::optional<commands::MonitorState>> monitor_at_point(std::string_view,
                                                                                 int,
                                                                                 int) override {
        return unexpected(none());
    }
    commands::HostResult<std::optional<commands::PointerPosition>> cursor_position(
        std::string_view) override {
        return unexpected(none());
    }
    commands::HostResult<void> toggle_maximize(std::string_view) override {
        return unexpected(none());
    }
    commands::HostResult<std::vector<std::string>> window_labels() override {
        return unexpected(none());
    }
    commands::HostResult<commands::WebviewState> webview(std::string_view) override {
        return unexpected(none());
    }
    commands::HostResult<std::vector<commands::WebviewEntry>> webviews() override {
        return unexpected(none());
    }
    bridge::ThemeChoice desktop_theme() override { return bridge::ThemeChoice::light; }
};

struct NoMenuHost final : commands::MenuHost {
    Expected<commands::MenuRef, std::string> set_app_menu(commands::MenuRef) override {
        return commands::MenuRef();
    }
    Expected<commands::WindowMenuChange, std::string> set_window_menu(std::string_view,
                                                                      commands::MenuRef) override {
        return commands::WindowMenuChange{};
    }
    Expected<void, std::string> popup(std::string_view, commands::MenuRef,
                                      std::optional<commands::PopupPosition>) override {
        return {};
    }
};

TEST(FamilyCatalog, EveryRegisteredFamilyAgreesWithTheCatalog) {
    auto context = config::build_context("https://app.halvenor.example/");
    ASSERT_TRUE(context);
    AppManager manager(std::move(*context), Builder{});
    CoreHosts hosts;
    hosts.window = std::make_shared<NoWindowHost>();
    hosts.menu = std::make_shared<NoMenuHost>();
    const auto families = make_core_families(manager, std::move(hosts));

    const acl::Catalog catalog = acl::build_catalog();
    const auto granted_list = acl::expand(catalog, acl::top_level_default_set).allowed;
    const std::set<std::string> granted(granted_list.begin(), granted_list.end());

    // Registration order: path, event, window, webview, app, resources, image, menu.
    std::vector<std::string_view> order;
    for (std::string_view name :
         {names::family_path, names::family_event, names::family_window, names::family_webview,
          names::family_app, names::family_resources, names::family_image, names::family_menu}) {
        if (!unregistered_by_design.contains(name)) order.push_back(name);
    }
    std::vector<std::string_view> registered;
    for (const auto& family : families) registered.push_back(family->name());
    EXPECT_EQ(registered, order);

    // Each handled command has both of its permissions.
    for (const auto& family : families) {
        const auto manifest =
            catalog.find(std::string(acl::family_manifest_prefix) + std::string(family->name()));
        ASSERT_NE(manifest, catalog.end()) << family->name();
        for (const auto& [command, handler] : family->commands()) {
            const acl::Permission* allow = manifest->second.find_permission(
                acl::permission_identifier(acl::Effect::allow, command));
            const acl::Permission* deny = manifest->second.find_permission(
                acl::permission_identifier(acl::Effect::deny, command));
            ASSERT_TRUE(allow && deny) << family->name() << "|" << command;
            EXPECT_EQ(allow->commands_allow, std::vector<std::string>{command});
            EXPECT_EQ(deny->commands_deny, std::vector<std::string>{command});
        }
    }

    // Each catalogued command of a registered family is handled, unless it
    // answers "not found" by design or is not granted (a refused command
    // needs no handler); every catalogued family is registered or listed.
    std::size_t listed_found = 0;
    for (std::string_view family_name : acl::family_names()) {
        const auto family = std::ranges::find_if(
            families, [&](const auto& entry) { return entry->name() == family_name; });
        if (family == families.end()) {
            EXPECT_TRUE(unregistered_by_design.contains(family_name)) << family_name;
            continue;
        }
        for (std::string_view command : acl::family_commands(family_name)) {
            const std::string identifier = acl::command_identifier(family_name, command);
            const bool handled = (*family)->find(command) != nullptr;
            if (not_found_by_design.contains(identifier)) {
                ++listed_found;
                EXPECT_FALSE(handled) << identifier;
                EXPECT_TRUE(granted.contains(identifier)) << identifier;
            } else if (granted.contains(identifier)) {
                EXPECT_TRUE(handled) << identifier << " is granted but not handled";
            }
        }
    }
    // Every listed exception is a catalogued command of a registered family,
    // so a stale or misspelt entry cannot hide.
    EXPECT_EQ(listed_found, not_found_by_design.size());
}

}  // namespace
}  // namespace halvenor
