/*
 * Builds the permission catalog from constant command lists and flattens permission identifiers
 * into the commands they stand for. The lists feed a table of families; build_catalog turns a row
 * into a manifest holding an allow and a deny permission per command plus a default set, and adds
 * a top-level manifest whose default set points at the families' default sets. expand then walks
 * such a catalog depth-first, from set to member to permission, and collects command identifiers.
 * The two halves meet only through identifier strings, so a name missing from a manifest goes
 * unnoticed while building and surfaces as an exception during expansion.
 */
#include "acl/catalog.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "acl/reserved_names.hpp"

namespace halvenor::acl {

namespace {

// Each family's commands in catalog order, and the commands whose allow- permission its
// default set names, in the set's stored order. The permissions themselves are derived from
// the command lists, so a command is written down once per list it belongs to.

// clang-format off
constexpr std::string_view app_commands[] = {
    "app_hide", "app_show", "bundle_type", "default_window_icon",
    "fetch_data_store_identifiers", "identifier", "name", "register_listener",
    "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
    "supports_multiple_windows", names::shell_version_command, "version",
};
// A strict subset of app_commands: hiding or showing the app, its theme, dock visibility, the
// default icon and the data stores are left out, so "core:default" does not allow them. A name
// added here must also be in app_commands, since only that list produces permissions.
constexpr std::string_view app_default[] = {
    "version", "name", names::shell_version_command, "identifier", "bundle_type",
    "register_listener", "remove_listener", "supports_multiple_windows",
};

constexpr std::string_view event_commands[] = {"emit", "emit_to", "listen", "unlisten"};
constexpr std::string_view event_default[] = {"listen", "unlisten", "emit", "emit_to"};

constexpr std::string_view image_commands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view image_default[] = {"new", "from_bytes", "from_path", "rgba", "size"};

constexpr std::string_view menu_commands[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled",
    "items", "new", "popup", "prepend", "remove", "remove_at", "set_accelerator",
    "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
    "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
    "set_text", "text",
};
// Holds the same commands as menu_commands in another order. The order here decides the order of
// the expansion, not which commands are allowed.
constexpr std::string_view menu_default[] = {
    "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get",
    "popup", "create_default", "set_as_app_menu", "set_as_window_menu", "text",
    "set_text", "is_enabled", "set_enabled", "set_accelerator",
    "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
    "set_checked", "set_icon",
};

constexpr std::string_view path_commands[] = {
    "basename", "dirname", "extname", "is_absolute", "join", "normalize",
    "resolve", "resolve_directory",
};
constexpr std::string_view path_default[] = {
    "resolve_directory", "resolve", "normalize", "join", "dirname", "extname",
    "basename", "is_absolute",
};

constexpr std::string_view resources_commands[] = {"close"};
constexpr std::string_view resources_default[] = {"close"};

constexpr std::string_view tray_commands[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
    "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
    "set_temp_dir_path", "set_title", "set_tooltip", "set_visible",
};
constexpr std::string_view tray_default[] = {
    "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
    "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
    "set_icon_with_as_template", "set_show_menu_on_left_click",
};

constexpr std::string_view webview_commands[] = {
    "clear_all_browsing_data", "create_webview", "create_webview_window",
    "get_all_webviews", "internal_toggle_devtools", "print", "reparent",
    "set_webview_auto_resize", "set_webview_background_color", "set_webview_focus",
    "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
    "webview_hide", "webview_position", "webview_show", "webview_size",
};
// Apart from the devtools toggle these only read state. Creating, closing, moving or navigating
// focus between web views needs a permission outside the default set.
constexpr std::string_view webview_default[] = {
    "get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools",
};

constexpr std::string_view window_commands[] = {
    "activity_name", "available_monitors", "center", "close", "create",
    "current_monitor", "cursor_position", "destroy", "get_all_windows", "hide",
    "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
    "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
    "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
    "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
    "outer_position", "outer_size", "primary_monitor", "request_user_attention",
    "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top",
    "set_background_color", "set_badge_count", "set_badge_label", "set_closable",
    "set_content_protected", "set_cursor_grab", "set_cursor_icon",
    "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects",
    "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
    "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
    "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar",
    "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
    "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
    "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
    "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize",
    "unminimize",
};
// Queries, plus internal_toggle_maximize as the one command that changes the window. Others that
// act on it, such as close, set_title or start_dragging, are catalogued above but stay refused
// under the default set alone.
constexpr std::string_view window_default[] = {
    "get_all_windows", "scale_factor", "inner_position", "outer_position",
    "inner_size", "outer_size", "is_fullscreen", "is_minimized", "is_maximized",
    "is_focused", "is_decorated", "is_resizable", "is_maximizable",
    "is_minimizable", "is_closable", "is_visible", "is_enabled", "title",
    "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors",
    "cursor_position", "theme", "is_always_on_top", "activity_name",
    "scene_identifier", "internal_toggle_maximize",
};
// clang-format on

struct FamilyTable {
    std::string_view name;
    // Both spans view the constant arrays above, which have static storage, so they stay valid for
    // the whole run and can be handed out to callers.
    std::span<const std::string_view> commands;
    // Must name only commands found in `commands`; the set stores identifiers, and one without a
    // matching permission makes expand throw.
    std::span<const std::string_view> default_set;
};

// In byte-wise ascending order of name, like the manifest keys they produce.
constexpr std::array family_tables{
    FamilyTable{names::family_app, app_commands, app_default},
    FamilyTable{names::family_event, event_commands, event_default},
    FamilyTable{names::family_image, image_commands, image_default},
    FamilyTable{names::family_menu, menu_commands, menu_default},
    FamilyTable{names::family_path, path_commands, path_default},
    FamilyTable{names::family_resources, resources_commands, resources_default},
    FamilyTable{names::family_tray, tray_commands, tray_default},
    FamilyTable{names::family_webview, webview_commands, webview_default},
    FamilyTable{names::family_window, window_commands, window_default},
};

// Repeats the names of family_tables in the same order because family_names returns a contiguous
// span of names, which the table rows cannot provide. A new family has to be entered in both, and
// in the list below if "core:default" is to reach it.
constexpr std::array family_name_list{
    names::family_app,  names::family_event,   names::family_image,
    names::family_menu, names::family_path,    names::family_resources,
    names::family_tray, names::family_webview, names::family_window,
};

// The families whose default sets make up "core:default", in stored order.
constexpr std::array top_level_default_order{
    names::family_path,      names::family_event, names::family_window,
    names::family_webview,   names::family_app,   names::family_image,
    names::family_resources, names::family_menu,  names::family_tray,
};

std::string manifest_key(std::string_view family) {
    std::string key{family_manifest_prefix};
    key += family;
    return key;
}

// Default-set members are stored as short identifiers, which expand_into later completes with this
// manifest's own key. The set names allow permissions only, so expanding it denies nothing; the
// deny permissions take effect only when named explicitly.
Manifest build_family_manifest(const FamilyTable& table) {
    Manifest manifest;
    const auto add = [&manifest](Permission permission) {
        // The key is copied out first because the permission, identifier included, is moved into
        // the map. emplace keeps an existing entry, so two commands differing only in '_' versus
        // '-' would end up sharing the first one's permission.
        std::string key = permission.identifier;
        manifest.permissions.emplace(std::move(key), std::move(permission));
    };
    for (std::string_view command : table.commands) {
        // The permission carries the command with its underscores: "inner_size" gives the
        // identifier "allow-inner-size" but the stored command "inner_size", which expansion needs
        // to form the callable name.
        add(Permission{permission_identifier(Effect::allow, command), {std::string(command)}, {}});
        add(Permission{permission_identifier(Effect::deny, command), {}, {std::string(command)}});
    }
    PermissionSet set{std::string(default_set_identifier), "", {}};
    set.permissions.reserve(table.default_set.size());
    for (std::string_view command : table.default_set) {
        set.permissions.push_back(permission_identifier(Effect::allow, command));
    }
    manifest.default_set = std::move(set);
    return manifest;
}

// This manifest has no permissions of its own. Its members are full identifiers because they live
// in other manifests: the family "window" contributes "core:window:default".
Manifest build_top_level_manifest() {
    PermissionSet set{std::string(default_set_identifier), "", {}};
    set.permissions.reserve(top_level_default_order.size());
    for (std::string_view family : top_level_default_order) {
        std::string member = manifest_key(family);
        member += identifier_separator;
        member += default_set_identifier;
        set.permissions.push_back(std::move(member));
    }
    Manifest manifest;
    manifest.default_set = std::move(set);
    return manifest;
}

// Walks one full identifier depth-first. `active` holds the full identifiers of the sets
// currently being expanded, so that a set reaching itself through its members is reported
// instead of recursing without end.
void expand_into(const Catalog& catalog, std::string_view full_identifier,
                 std::vector<std::string>& active, Expansion& out) {
    // The last separator is the one that counts, since a manifest key may itself contain ':'.
    // "core:window:default" splits into "core:window" and "default", while "core:default" splits
    // into "core" and "default".
    const auto colon = full_identifier.rfind(identifier_separator);
    if (colon == std::string_view::npos) {
        throw std::invalid_argument("permission identifier \"" + std::string(full_identifier) +
                                    "\" is not a full identifier (manifest key, ':', identifier)");
    }
    const std::string_view key = full_identifier.substr(0, colon);
    const std::string_view short_id = full_identifier.substr(colon + 1);

    const auto manifest_it = catalog.find(key);
    if (manifest_it == catalog.end()) {
        throw std::invalid_argument("permission identifier \"" + std::string(full_identifier) +
                                    "\" names the unknown manifest \"" + std::string(key) + "\"");
    }
    const Manifest& manifest = manifest_it->second;

    // Sets are tried before permissions, so a set would win over a permission with the same short
    // identifier.
    if (const PermissionSet* set = manifest.find_set(short_id)) {
        // Only sets on the current path are compared. A set reached twice along separate branches
        // is no cycle: it is expanded both times and its commands appear twice in the result.
        if (std::find(active.begin(), active.end(), full_identifier) != active.end()) {
            throw std::invalid_argument("permission set \"" + std::string(full_identifier) +
                                        "\" contains itself");
        }
        active.emplace_back(full_identifier);
        for (const std::string& member : set->permissions) {
            // A separator marks a member as a full identifier, used as it stands; without one it
            // belongs to the manifest being expanded. "allow-inner-size" in "core:window" becomes
            // "core:window:allow-inner-size".
            if (member.find(identifier_separator) != std::string::npos) {
                expand_into(catalog, member, active, out);
            } else {
                std::string qualified{key};
                qualified += identifier_separator;
                qualified += member;
                expand_into(catalog, qualified, active, out);
            }
        }
        // Leaving the set takes it off the path, so that a sibling may reach it again. An
        // exception skips this step, which does no harm because expand discards the whole vector.
        active.pop_back();
        return;
    }

    if (const Permission* permission = manifest.find_permission(short_id)) {
        // Command identifiers use the bare family name, so "core:window" becomes "window" and the
        // result reads "plugin:window|inner_size". A key without the prefix, such as "core", is
        // used unchanged.
        std::string_view family = key;
        if (family.starts_with(family_manifest_prefix)) {
            family.remove_prefix(family_manifest_prefix.size());
        }
        for (const std::string& command : permission->commands_allow) {
            out.allowed.push_back(command_identifier(family, command));
        }
        for (const std::string& command : permission->commands_deny) {
            out.denied.push_back(command_identifier(family, command));
        }
        return;
    }

    throw std::invalid_argument("permission identifier \"" + std::string(full_identifier) +
                                "\" names neither a permission nor a set of manifest \"" +
                                std::string(key) + "\"");
}

}  // namespace

// The pointer refers into this manifest's map and is valid only while the manifest lives and keeps
// the entry.
const Permission* Manifest::find_permission(std::string_view short_id) const {
    const auto it = permissions.find(short_id);
    return it == permissions.end() ? nullptr : &it->second;
}

const PermissionSet* Manifest::find_set(std::string_view set_id) const {
    if (set_id == default_set_identifier) {
        // The default set is held apart from the map, so an entry stored under "default" in
        // permission_sets would never be found.
        return default_set ? &*default_set : nullptr;
    }
    const auto it = permission_sets.find(set_id);
    return it == permission_sets.end() ? nullptr : &it->second;
}

std::span<const std::string_view> family_commands(std::string_view family) {
    // The list is short enough for a linear search, and the name must match exactly, including
    // case.
    for (const FamilyTable& table : family_tables) {
        if (table.name == family) {
            return table.commands;
        }
    }
    return {};
}

std::span<const std::string_view> family_names() { return family_name_list; }

std::string permission_identifier(Effect effect, std::string_view command) {
    std::string identifier{effect == Effect::allow ? allow_prefix : deny_prefix};
    const std::size_t prefix_size = identifier.size();
    identifier += command;
    // Only the part after the prefix is rewritten. The mapping cannot be reversed, as a hyphen may
    // stand for either character, so the command name is never recovered from an identifier.
    std::replace(identifier.begin() + static_cast<std::ptrdiff_t>(prefix_size), identifier.end(),
                 '_', '-');
    return identifier;
}

std::string command_identifier(std::string_view family, std::string_view command) {
    std::string identifier{command_prefix};
    // The 1 accounts for the separator character, so the appends below need no further allocation.
    identifier.reserve(command_prefix.size() + family.size() + 1 + command.size());
    identifier += family;
    identifier += command_separator;
    identifier += command;
    return identifier;
}

// Each call builds a fresh catalog that the caller owns. Nothing checks here that set members
// resolve; that happens when the catalog is expanded.
Catalog build_catalog() {
    Catalog catalog;
    catalog.emplace(core_manifest_key, build_top_level_manifest());
    for (const FamilyTable& table : family_tables) {
        catalog.emplace(manifest_key(table.name), build_family_manifest(table));
    }
    return catalog;
}

// The result is gathered in a local, so a failure part-way throws without handing out a partial
// list. Duplicates are kept; resolve_default_tables drops them by inserting a command only once.
// For "core:default" the walk goes three levels deep: top-level set, family set, permission.
Expansion expand(const Catalog& catalog, std::string_view full_identifier) {
    Expansion out;
    std::vector<std::string> active;
    expand_into(catalog, full_identifier, active, out);
    return out;
}

}  // namespace halvenor::acl
