/*
 * Checks the permission catalog from build_catalog() and what expand() makes of identifiers looked
 * up in it. Expected values come from literals in the tests and from the granted_list helpers, so
 * the catalog is compared with lists kept apart from it. A command appears in three spellings:
 * get_all_windows as the command, allow-get-all-windows as the permission, and
 * plugin:window|get_all_windows as the id an expansion returns. The helpers at the top convert
 * between them. The tests build their own catalogs and share no state, so they can run in any
 * order.
 */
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
#include "granted_commands.hpp"

namespace halvenor::acl {
namespace {

// Permission identifiers spell a command with hyphens, so set_title becomes set-title, to which
// the caller adds allow- or deny-.
std::string hyphenated(std::string_view command) {
    std::string text(command);
    std::replace(text.begin(), text.end(), '_', '-');
    return text;
}

// Builds the id form that expansions return. An empty command is allowed and gives the bare
// prefix, which expanded_names relies on.
std::string plugin(std::string_view family, std::string_view command) {
    return "plugin:" + std::string(family) + "|" + std::string(command);
}

// The commands of each family that no default set grants: catalogued, so that
// a permission can name them, and refused to every page.
struct FamilyRefusals {
    std::string_view family;
    // Added to the size of the granted list, this gives the family's command total: app has seven
    // commands more than its default set grants.
    std::size_t refused;
};

// A default set's commands, expanded, as one family's command names.
std::set<std::string> expanded_names(const Catalog& catalog, std::string_view family) {
    std::set<std::string> names;
    for (const std::string& id :
         expand(catalog, "core:" + std::string(family) + ":default").allowed) {
        // For app the prefix is "plugin:app|", 11 characters, so substr(11) turns
        // "plugin:app|version" into "version".
        const std::string prefix = plugin(family, "");
        // Ids of another family are passed over without an error, and a repeated id vanishes in
        // the set. A caller that cares about either has to check it separately.
        if (id.starts_with(prefix)) names.insert(id.substr(prefix.size()));
    }
    return names;
}

TEST(AclCatalog, HoldsTenManifestsInByteOrderWithTheCatalogedCounts) {
    const Catalog catalog = build_catalog();

    std::vector<std::string> keys;
    // Keys are gathered in iteration order and compared as a vector, so the order is tested along
    // with the names. "core" comes first because a prefix sorts before longer strings.
    for (const auto& [key, manifest] : catalog) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"core", "core:app", "core:event", "core:image",
                                              "core:menu", "core:path", "core:resources",
                                              "core:tray", "core:webview", "core:window"}));

    // Row order matters as well as content, since the names are compared with family_names() as a
    // sequence after the loop. A refused count of 0 means the default set grants the whole family.
    const FamilyRefusals expected[] = {
        {"app", 7},       {"event", 0}, {"image", 0},    {"menu", 0},    {"path", 0},
        {"resources", 0}, {"tray", 0},  {"webview", 14}, {"window", 50},
    };
    // The two iterators come from separate calls, which works only while family_names() refers to
    // the same storage both times.
    std::vector<std::string_view> names_seen(family_names().begin(), family_names().end());
    std::vector<std::string_view> names_expected;
    for (const FamilyRefusals& row : expected) {
        SCOPED_TRACE(row.family);
        names_expected.push_back(row.family);
        const Manifest& manifest = catalog.at("core:" + std::string(row.family));
        const std::set<std::string> granted = granted_list::commands_of(row.family);
        EXPECT_EQ(family_commands(row.family).size(), granted.size() + row.refused);
        // One allow- and one deny- permission per command, hence the factor of two.
        EXPECT_EQ(manifest.permissions.size(), 2 * family_commands(row.family).size());
        // Stops the test before the lines below dereference an empty optional.
        ASSERT_TRUE(manifest.default_set.has_value());
        EXPECT_EQ(manifest.default_set->identifier, "default");
        EXPECT_EQ(manifest.default_set->description, "");
        // Together with the set comparison on the next line this rules out repeated members, which
        // the set alone would hide.
        EXPECT_EQ(manifest.default_set->permissions.size(), granted.size());
        EXPECT_EQ(expanded_names(catalog, row.family), granted);
        EXPECT_TRUE(manifest.permission_sets.empty());
        EXPECT_FALSE(manifest.global_scope_schema.has_value());
    }
    EXPECT_EQ(names_seen, names_expected);
    // An unknown family yields an empty list, not an exception. "core" is a manifest key but no
    // family, and the lookup respects case.
    EXPECT_TRUE(family_commands("core").empty());
    EXPECT_TRUE(family_commands("Window").empty());
}

// Rebuilds the whole permission table from the command names. For set_title the rule gives
// allow-set-title, which allows set_title and denies nothing, and deny-set-title, which does the
// reverse.
TEST(AclCatalog, EveryFamilyPermissionFollowsTheAllowDenyRule) {
    const Catalog catalog = build_catalog();
    for (std::string_view family : family_names()) {
        SCOPED_TRACE(family);
        const Manifest& manifest = catalog.at("core:" + std::string(family));
        std::map<std::string, Permission, std::less<>> expected;
        for (std::string_view command : family_commands(family)) {
            const std::string allow = "allow-" + hyphenated(command);
            const std::string deny = "deny-" + hyphenated(command);
            // The last colon of a full identifier separates the manifest key from the short name,
            // so a colon within the short name would make the permission impossible to address.
            EXPECT_EQ(allow.find(':'), std::string::npos);
            expected[allow] = Permission{allow, {std::string(command)}, {}};
            expected[deny] = Permission{deny, {}, {std::string(command)}};
        }
        // Equal sizes plus a match for every id in the loop below prove that both tables have the
        // same keys. The loop alone would not notice a permission missing from the catalog.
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
            // Members are short names looked up in their own manifest, without the "core:window:"
            // part.
            EXPECT_NE(manifest.find_permission(member), nullptr);
        }
    }
}

TEST(AclCatalog, TopLevelManifestHoldsOnlyTheDefaultSetOfAllFamilies) {
    const Catalog catalog = build_catalog();
    const Manifest& core = catalog.at("core");
    EXPECT_TRUE(core.permissions.empty());
    EXPECT_TRUE(core.permission_sets.empty());
    // This permission does exist in the window manifest; the lookup must not reach down into the
    // families.
    EXPECT_EQ(core.find_permission("allow-inner-size"), nullptr);
    EXPECT_EQ(core.find_set("other"), nullptr);
    // permission_sets was just found empty, so find_set has to consider the default set as well.
    ASSERT_NE(core.find_set("default"), nullptr);
    EXPECT_EQ(core.find_set("default")->permissions,
              (std::vector<std::string>{
                  "core:path:default", "core:event:default", "core:window:default",
                  "core:webview:default", "core:app:default", "core:image:default",
                  "core:resources:default", "core:menu:default", "core:tray:default"}));
}

TEST(AclCatalog, DefaultSetsKeepTheirStoredOrder) {
    const Catalog catalog = build_catalog();
    // Copies the leading members of a default set. The count must not exceed the set's size,
    // because the end iterator is computed without a check.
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

TEST(AclCatalog, CoreDefaultExpandsToTheGrantedCommandsFamilyByFamily) {
    // The catalog is a temporary that ends with this statement. The Expansion owns its strings, so
    // it can be used afterwards.
    const Expansion expansion = expand(build_catalog(), "core:default");
    EXPECT_TRUE(expansion.denied.empty());
    // Sorting is done on a copy because the rest of the test depends on the original order.
    // Comparing vectors, not sets, also exposes duplicates.
    std::vector<std::string> sorted = expansion.allowed;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted, granted_list::commands());

    // Split the expansion into runs of one family each.
    std::vector<std::string_view> family_order;
    // Keys and values are views into the strings of expansion.allowed, which therefore must
    // outlive this map unchanged.
    std::map<std::string_view, std::set<std::string_view>> seen;
    for (const std::string& id : expansion.allowed) {
        SCOPED_TRACE(id);
        const std::string_view view(id);
        ASSERT_TRUE(view.starts_with("plugin:"));
        const auto bar = view.find('|');
        ASSERT_NE(bar, std::string_view::npos);
        // 7 is the length of "plugin:". In "plugin:app|version" the bar is at index 10, so
        // substr(7, 3) gives "app".
        const std::string_view family = view.substr(7, bar - 7);
        // A family is recorded only when it differs from the one before. If families were
        // interleaved, one would appear twice here and the comparison below would fail.
        if (family_order.empty() || family_order.back() != family) family_order.push_back(family);
        EXPECT_TRUE(seen[family].insert(view.substr(bar + 1)).second) << "listed twice";
    }
    EXPECT_EQ(family_order,
              (std::vector<std::string_view>{"path", "event", "window", "webview", "app", "image",
                                             "resources", "menu", "tray"}));
    for (const auto& [family, commands] : seen) {
        SCOPED_TRACE(family);
        EXPECT_EQ(std::set<std::string>(commands.begin(), commands.end()),
                  granted_list::commands_of(family));
    }

    // Within a family the expansion follows the default set's stored order.
    const auto window = std::find(expansion.allowed.begin(), expansion.allowed.end(),
                                  plugin("window", "get_all_windows"));
    ASSERT_NE(window, expansion.allowed.end());
    EXPECT_EQ(*(window + 1), plugin("window", "scale_factor"));
    const auto app =
        std::find(expansion.allowed.begin(), expansion.allowed.end(), plugin("app", "version"));
    ASSERT_NE(app, expansion.allowed.end());
    // Counting from version, name is one further and the shell version command two, as in the
    // stored order of core:app.
    EXPECT_EQ(*(app + 2), plugin("app", names::shell_version_command));
}

TEST(AclCatalog, ExpandsSetsAndSinglePermissions) {
    const Catalog catalog = build_catalog();
    for (std::string_view family : {"window", "webview", "app", "menu", "tray"}) {
        SCOPED_TRACE(family);
        const Expansion expansion = expand(catalog, "core:" + std::string(family) + ":default");
        std::set<std::string> allowed;
        for (const std::string& id : expansion.allowed) {
            // Duplicates are reported here because the set comparison below could not show them.
            EXPECT_TRUE(allowed.insert(id).second) << id << " listed twice";
        }
        std::set<std::string> expected;
        for (const std::string& name : granted_list::commands_of(family)) {
            expected.insert(plugin(family, name));
        }
        EXPECT_EQ(allowed, expected);
        EXPECT_TRUE(expansion.denied.empty());
    }
    // A deny- permission fills only the denied list; nothing is allowed as a side effect.
    const Expansion deny = expand(catalog, "core:window:deny-set-title");
    EXPECT_TRUE(deny.allowed.empty());
    EXPECT_EQ(deny.denied, std::vector<std::string>{plugin("window", "set_title")});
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
    // The bad member sits one level down: core:default reaches it through core:path:default. Only
    // the copy is changed, so the next case starts from an intact catalog.
    broken.at("core:path").default_set->permissions.push_back("allow-missing");
    EXPECT_THROW(expand(broken, "core:default"), std::invalid_argument);
    Catalog cyclic = catalog;
    // Closes a loop from core:default to core:path:default and back, which an expansion that did
    // not track its path would follow without end.
    cyclic.at("core:path").default_set->permissions.push_back("core:default");
    EXPECT_THROW(expand(cyclic, "core:default"), std::invalid_argument);
}

}  // namespace
}  // namespace halvenor::acl
