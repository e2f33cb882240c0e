#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "acl/catalog.hpp"
#include "acl/reserved_names.hpp"

namespace halvenor::acl {
namespace {

std::string hyphenated(std::string_view command) {
    std::string text(command);
    std::replace(text.begin(), text.end(), '_', '-');
    return text;
}

std::string plugin(std::string_view family, std::string_view command) {
    return "plugin:" + std::string(family) + "|" + std::string(command);
}

struct FamilyCounts {
    std::string_view family;
    std::size_t commands;
    std::size_t permissions;
    std::size_t default_members;
};

TEST(AclCatalog, HoldsTenManifestsInByteOrderWithTheCatalogedCounts) {
    const Catalog catalog = build_catalog();

    std::vector<std::string> keys;
    for (const auto& [key, manifest] : catalog) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"core", "core:app", "core:event", "core:image",
                                              "core:menu", "core:path", "core:resources",
                                              "core:tray", "core:webview", "core:window"}));

    const FamilyCounts expected[] = {
        {"app", 15, 30, 8},   {"event", 4, 8, 4},     {"image", 5, 10, 5},
        {"menu", 22, 44, 22}, {"path", 8, 16, 8},     {"resources", 1, 2, 1},
        {"tray", 12, 24, 12}, {"webview", 18, 36, 4}, {"window", 78, 156, 28},
    };
    std::vector<std::string_view> names_seen(family_names().begin(), family_names().end());
    std::vector<std::string_view> names_expected;
    std::size_t total_permissions = 0;
    for (const FamilyCounts& row : expected) {
        SCOPED_TRACE(row.family);
        names_expected.push_back(row.family);
        const Manifest& manifest = catalog.at("core:" + std::string(row.family));
        EXPECT_EQ(family_commands(row.family).size(), row.commands);
        EXPECT_EQ(manifest.permissions.size(), row.permissions);
        ASSERT_TRUE(manifest.default_set.has_value());
        EXPECT_EQ(manifest.default_set->identifier, "default");
        EXPECT_EQ(manifest.default_set->description, "");
        EXPECT_EQ(manifest.default_set->permissions.size(), row.default_members);
        EXPECT_TRUE(manifest.permission_sets.empty());
        EXPECT_FALSE(manifest.global_scope_schema.has_value());
        total_permissions += manifest.permissions.size();
    }
    EXPECT_EQ(names_seen, names_expected);
    EXPECT_EQ(total_permissions, 326u);
    EXPECT_TRUE(family_commands("core").empty());
    EXPECT_TRUE(family_commands("Window").empty());
}

TEST(AclCatalog, EveryFamilyPermissionFollowsTheAllowDenyRule) {
    const Catalog catalog = build_catalog();
    for (std::string_view family : family_names()) {
        SCOPED_TRACE(family);
        const Manifest& manifest = catalog.at("core:" + std::string(family));
        std::map<std::string, Permission, std::less<>> expected;
        for (std::string_view command : family_commands(family)) {
            const std::string allow = "allow-" + hyphenated(command);
            const std::string deny = "deny-" + hyphenated(command);
            EXPECT_EQ(allow.find(':'), std::string::npos);
            expected[allow] = Permission{allow, {std::string(command)}, {}};
            expected[deny] = Permission{deny, {}, {std::string(command)}};
        }
        ASSERT_EQ(manifest.permissions.size(), expected.size());
        for (const auto& [id, permission] : manifest.permissions) {
            SCOPED_TRACE(id);
            const auto it = expected.find(id);
            ASSERT_NE(it, expected.end());
            EXPECT_EQ(permission.identifier, id);
            EXPECT_EQ(permission.commands_allow, it->second.commands_allow);
            EXPECT_EQ(permission.commands_deny, it->second.commands_deny);
        }
        // Every default-set member is an allow- permission of the same manifest.
        for (const std::string& member : manifest.default_set->permissions) {
            SCOPED_TRACE(member);
            EXPECT_TRUE(member.starts_with("allow-"));
            EXPECT_NE(manifest.find_permission(member), nullptr);
        }
    }
}

TEST(AclCatalog, TopLevelManifestHoldsOnlyTheDefaultSetOfAllFamilies) {
    const Catalog catalog = build_catalog();
    const Manifest& core = catalog.at("core");
    EXPECT_TRUE(core.permissions.empty());
    EXPECT_TRUE(core.permission_sets.empty());
    EXPECT_EQ(core.find_permission("allow-inner-size"), nullptr);
    EXPECT_EQ(core.find_set("other"), nullptr);
    ASSERT_NE(core.find_set("default"), nullptr);
    EXPECT_EQ(core.find_set("default")->permissions,
              (std::vector<std::string>{
                  "core:path:default", "core:event:default", "core:window:default",
                  "core:webview:default", "core:app:default", "core:image:default",
                  "core:resources:default", "core:menu:default", "core:tray:default"}));
}

TEST(AclCatalog, DefaultSetsKeepTheirStoredOrder) {
    const Catalog catalog = build_catalog();
    const auto first = [&](std::string_view key, std::size_t count) {
        const auto& members = catalog.at(std::string(key)).default_set->permissions;
        return std::vector<std::string>(members.begin(), members.begin() + count);
    };
    EXPECT_EQ(first("core:window", 3),
              (std::vector<std::string>{"allow-get-all-windows", "allow-scale-factor",
                                        "allow-inner-position"}));
    EXPECT_EQ(first("core:app", 4),
              (std::vector<std::string>{"allow-version", "allow-name", "allow-shell-version",
                                        "allow-identifier"}));
    EXPECT_EQ(first("core:event", 4), (std::vector<std::string>{"allow-listen", "allow-unlisten",
                                                                "allow-emit", "allow-emit-to"}));
    EXPECT_EQ(first("core:path", 2),
              (std::vector<std::string>{"allow-resolve-directory", "allow-resolve"}));
}

// The granted commands of each family, as the allow table of this client lists them.
const std::map<std::string_view, std::set<std::string_view>> granted_by_family = {
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"window",
     {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
      "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
      "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
      "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
      "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
      "scale_factor",       "scene_identifier",   "theme",           "title"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", names::shell_version_command, "version"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"resources", {"close"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
};

TEST(AclCatalog, CoreDefaultExpandsToTheGrantedCommandsFamilyByFamily) {
    const Expansion expansion = expand(build_catalog(), "core:default");
    EXPECT_TRUE(expansion.denied.empty());
    ASSERT_EQ(expansion.allowed.size(), 92u);

    // Split the expansion into runs of one family each.
    std::vector<std::string_view> family_order;
    std::map<std::string_view, std::set<std::string_view>> seen;
    for (const std::string& id : expansion.allowed) {
        SCOPED_TRACE(id);
        const std::string_view view(id);
        ASSERT_TRUE(view.starts_with("plugin:"));
        const auto bar = view.find('|');
        ASSERT_NE(bar, std::string_view::npos);
        const std::string_view family = view.substr(7, bar - 7);
        if (family_order.empty() || family_order.back() != family) family_order.push_back(family);
        EXPECT_TRUE(seen[family].insert(view.substr(bar + 1)).second) << "listed twice";
    }
    EXPECT_EQ(family_order,
              (std::vector<std::string_view>{"path", "event", "window", "webview", "app", "image",
                                             "resources", "menu", "tray"}));
    EXPECT_EQ(seen, granted_by_family);

    // Within a family the expansion follows the default set's stored order.
    const auto window = std::find(expansion.allowed.begin(), expansion.allowed.end(),
                                  plugin("window", "get_all_windows"));
    ASSERT_NE(window, expansion.allowed.end());
    EXPECT_EQ(*(window + 1), plugin("window", "scale_factor"));
    const auto app =
        std::find(expansion.allowed.begin(), expansion.allowed.end(), plugin("app", "version"));
    ASSERT_NE(app, expansion.allowed.end());
    EXPECT_EQ(*(app + 2), plugin("app", names::shell_version_command));
}

TEST(AclCatalog, ExpandsSetsAndSinglePermissions) {
    const Catalog catalog = build_catalog();
    struct Case {
        std::string_view identifier;
        std::size_t allowed;
        std::vector<std::string> denied;
    };
    const Case cases[] = {
        {"core:window:default", 28, {}},
        {"core:webview:default", 4, {}},
        {"core:app:default", 8, {}},
        {"core:menu:default", 22, {}},
        {"core:tray:default", 12, {}},
        {"core:window:deny-set-title", 0, {plugin("window", "set_title")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        const Expansion expansion = expand(catalog, c.identifier);
        EXPECT_EQ(expansion.allowed.size(), c.allowed);
        EXPECT_EQ(expansion.denied, c.denied);
    }
    EXPECT_EQ(expand(catalog, "core:window:allow-inner-size").allowed,
              std::vector<std::string>{plugin("window", "inner_size")});
    EXPECT_EQ(expand(catalog, "core:resources:allow-close").allowed,
              std::vector<std::string>{plugin("resources", "close")});
}

TEST(AclCatalog, ExpandingAnIdentifierThatNamesNothingThrows) {
    const Catalog catalog = build_catalog();
    const std::string_view unknown[] = {
        "",
        "default",                       // no manifest key
        "core:allow-inner-size",         // the top level holds no permissions
        "core:window:allow-nothing",     // unknown permission
        "core:window:",                  // empty short identifier
        "core:window:allow_inner_size",  // command spelling, not permission spelling
        "core:Window:default",           // keys are case-sensitive
        "other:default",                 // unknown manifest
        "core:window:default:extra",     // manifest key "core:window:default" does not exist
    };
    for (std::string_view identifier : unknown) {
        SCOPED_TRACE(identifier);
        EXPECT_THROW(expand(catalog, identifier), std::invalid_argument);
    }

    // A member that names nothing fails the whole expansion, and so does a set that reaches
    // itself through its members.
    Catalog broken = catalog;
    broken.at("core:path").default_set->permissions.push_back("allow-missing");
    EXPECT_THROW(expand(broken, "core:default"), std::invalid_argument);
    Catalog cyclic = catalog;
    cyclic.at("core:path").default_set->permissions.push_back("core:default");
    EXPECT_THROW(expand(cyclic, "core:default"), std::invalid_argument);
}

}  // namespace
}  // namespace halvenor::acl
