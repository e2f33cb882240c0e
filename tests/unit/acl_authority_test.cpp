#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "acl/authority.hpp"
#include "acl/catalog.hpp"
#include "acl/origin.hpp"
#include "acl/reserved_names.hpp"
#include "granted_commands.hpp"

namespace halvenor::acl {
namespace {

// The command identifiers a table grants, in the table's (byte-wise) order.
template <class Table>
std::vector<std::string> identifiers_of(const Table& table) {
    std::vector<std::string> commands;
    for (const auto& [command, grants] : table) commands.push_back(command);
    return commands;
}

const RequestOrigin local_origin{true, {}};
const RequestOrigin remote_origin{false, "https://elsewhere.example/"};

TEST(AclDefaultTables, GrantEachCoreDefaultCommandToLocalPagesInMain) {
    const Catalog catalog = build_catalog();
    const ResolvedTables tables = resolve_default_tables(catalog);
    EXPECT_TRUE(tables.deny.empty());
    EXPECT_FALSE(tables.has_app_manifest);
    ASSERT_EQ(identifiers_of(tables.allow), granted_list::commands());

    const Expansion expansion = expand(catalog, "core:default");
    for (const std::string& command : expansion.allowed) {
        SCOPED_TRACE(command);
        const auto it = tables.allow.find(command);
        ASSERT_NE(it, tables.allow.end());
        ASSERT_EQ(it->second.size(), 1u);
        const CommandGrant& grant = it->second.front();
        EXPECT_TRUE(grant.context.local);
        EXPECT_EQ(grant.windows, std::vector<std::string>{"main"});
        EXPECT_TRUE(grant.webviews.empty());
        EXPECT_FALSE(grant.scope_id.has_value());
    }
}

TEST(AclAuthority, AuthorizesOnlyGrantedIdentifiersForLocalPagesInMain) {
    const Catalog catalog = build_catalog();
    ResolvedTables tables = resolve_default_tables(catalog);
    const CommandAuthority authority(catalog, std::move(tables));
    EXPECT_EQ(identifiers_of(authority.allow_table()), granted_list::commands());
    EXPECT_TRUE(authority.deny_table().empty());
    EXPECT_FALSE(authority.has_app_manifest());
    EXPECT_EQ(authority.catalog().size(), 10u);

    const std::string shell_version = command_identifier("app", names::shell_version_command);
    struct Case {
        std::string_view command;
        std::string_view window;
        std::string_view webview;
        const RequestOrigin& origin;
        bool granted;
    };
    const Case cases[] = {
        {"plugin:window|inner_size", "main", "main", local_origin, true},
        {"plugin:tray|new", "main", "main", local_origin, true},
        {"plugin:resources|close", "main", "main", local_origin, true},
        {shell_version, "main", "main", local_origin, true},
        // Only the window pattern has to match; the grant names no web-view pattern.
        {"plugin:window|inner_size", "main", "other", local_origin, true},
        {"plugin:window|set_title", "main", "main", local_origin, false},
        {"plugin:app|app_hide", "main", "main", local_origin, false},
        {"plugin:Window|inner_size", "main", "main", local_origin, false},
        {"plugin:window", "main", "main", local_origin, false},
        {"plugin:window|", "main", "main", local_origin, false},
        {"plugin:window|inner_size|x", "main", "main", local_origin, false},
        {"window|inner_size", "main", "main", local_origin, false},
        {"foo", "main", "main", local_origin, false},
        {"", "main", "main", local_origin, false},
        {"plugin:window|inner_size", "main", "main", remote_origin, false},
        {"plugin:window|inner_size", "main2", "main", local_origin, false},
        {"plugin:window|inner_size", "Main", "main", local_origin, false},
        {"plugin:window|inner_size", "", "main", local_origin, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.command << " window=" << c.window << " webview=" << c.webview);
        const auto grants = authority.authorize(c.command, c.window, c.webview, c.origin);
        ASSERT_EQ(grants != nullptr, c.granted);
        if (grants) {
            ASSERT_EQ(grants->size(), 1u);
            EXPECT_EQ(grants->front().windows, std::vector<std::string>{"main"});
        }
    }
}

// Grants beyond those of this client: glob patterns, remote contexts, web-view patterns,
// several grants per command and deny entries.
TEST(AclAuthority, MatchesGlobsContextsAndDenyEntries) {
    const auto grant = [](bool local, std::string url, std::vector<std::string> windows,
                          std::vector<std::string> webviews, std::uint64_t scope) {
        return CommandGrant{GrantContext{local, std::move(url)}, std::move(windows),
                            std::move(webviews), scope};
    };
    ResolvedTables tables;
    tables.allow["plugin:x|multi"] = {
        grant(true, "", {"tool-*"}, {}, 1),
        grant(true, "", {"main"}, {}, 2),
        grant(true, "", {"t??l-1"}, {}, 3),
        grant(false, "https://*.partner.example/*", {"*"}, {}, 4),
    };
    tables.allow["plugin:x|by_webview"] = {grant(true, "", {"nobody"}, {"panel-*"}, 5)};
    tables.allow["plugin:x|remote_only"] = {grant(false, "*", {"*"}, {}, 8)};
    tables.allow["plugin:x|denied_locally"] = {grant(true, "", {"*"}, {}, 6),
                                               grant(false, "*", {"*"}, {}, 7)};
    tables.deny["plugin:x|denied_locally"] = {grant(true, "", {"never-matches"}, {}, 0)};
    const CommandAuthority authority(Catalog{}, std::move(tables));

    const RequestOrigin partner{false, "https://eu.partner.example/book"};
    const RequestOrigin other{false, "https://partner.example.evil/book"};
    struct Case {
        std::string_view command;
        std::string_view window;
        std::string_view webview;
        RequestOrigin origin;
        std::vector<std::uint64_t> scopes;  // of the grants returned, in order; empty = refused
    };
    const Case cases[] = {
        {"plugin:x|multi", "tool-1", "w", local_origin, {1, 3}},
        {"plugin:x|multi", "main", "w", local_origin, {2}},
        {"plugin:x|multi", "tool-", "w", local_origin, {1}},
        {"plugin:x|multi", "Tool-1", "w", local_origin, {}},
        {"plugin:x|multi", std::string_view("tool-1\0x", 8), "w", local_origin, {}},
        {"plugin:x|multi", "main", "w", partner, {4}},
        {"plugin:x|multi", "main", "w", other, {}},
        {"plugin:x|remote_only", "main", "w", local_origin, {}},
        {"plugin:x|remote_only", "main", "w", other, {8}},
        {"plugin:x|by_webview", "main", "panel-2", local_origin, {5}},
        {"plugin:x|by_webview", "main", "main", local_origin, {}},
        // A deny entry refuses every origin its context covers, whatever the labels; origins
        // it does not cover still reach the allow table.
        {"plugin:x|denied_locally", "main", "main", local_origin, {}},
        {"plugin:x|denied_locally", "main", "main", partner, {7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.command << " window=" << c.window
                                        << " webview=" << c.webview << " url=" << c.origin.url);
        const auto grants = authority.authorize(c.command, c.window, c.webview, c.origin);
        std::vector<std::uint64_t> scopes;
        if (grants) {
            EXPECT_FALSE(grants->empty());
            for (const CommandGrant& g : *grants) scopes.push_back(g.scope_id.value_or(0));
        }
        EXPECT_EQ(scopes, c.scopes);
    }
}

TEST(AclOrigin, ClassifiesRequestUrls) {
    const std::string frontend = "https://app.halvenor.example/";
    const std::string loopback = "http://127.0.0.1:47615/";
    const std::vector<std::string> family_schemes{"family-assets"};
    struct Case {
        std::string_view url;
        std::string_view base;
        bool local;
    };
    const Case cases[] = {
        {"https://app.halvenor.example/", frontend, true},
        {"https://app.halvenor.example", frontend, true},
        {"https://app.halvenor.example/booking/42?from=home#map", frontend, true},
        {"https://app.halvenor.example/search?q=100%", frontend, true},
        {"https://rider:secret@app.halvenor.example/", frontend, true},
        {"https://app.halvenor.example:443/", frontend, true},
        {"https://h:443/x", "https://h/", true},
        {"https://h/x", "https://h:443/", true},
        {"HTTPS://APP.Halvenor.Example/", frontend, true},
        {"https://app.halvenor.example:8443/", frontend, false},
        {"http://app.halvenor.example/", frontend, false},
        {"https://eu.app.halvenor.example/", frontend, false},
        {"https://halvenor.example/", frontend, false},
        {"https://app.halvenor.example.evil/", frontend, false},
        {"https://app.halvenor.example@evil.example/", frontend, false},
        {"wss://app.halvenor.example/", frontend, false},
        {"http://127.0.0.1:47615/page", loopback, true},
        {"http://127.0.0.1/", loopback, false},
        {"http://localhost:47615/", loopback, false},
        {"halvenor://localhost/index.html", frontend, true},
        {"halvenor://localhost:8080/", frontend, true},
        {"halvenor://127.0.0.1/index.html", frontend, false},
        {"halvenor://elsewhere/", frontend, false},
        {"family-assets://anything/x", frontend, true},
        {"other-assets://anything/x", frontend, false},
        {"not a url", frontend, false},
        {"", frontend, false},
        {"/relative/path", frontend, false},
        {std::string_view("https://app.halvenor.example/\0x", 31), frontend, false},
        {"https://app.halvenor.example/", "not a url", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "url=" << c.url << " base=" << c.base);
        const RequestOrigin origin = classify_origin(c.url, c.base, family_schemes);
        EXPECT_EQ(origin.local, c.local);
        EXPECT_EQ(origin.url, c.local ? std::string() : std::string(c.url));
    }

    // One classifier answers every call of a run: each verdict must be the
    // same whichever URL it judged just before.
    const OriginClassifier classifier(frontend, family_schemes);
    for (const Case& before : cases) {
        if (before.base != frontend) continue;
        for (const Case& c : cases) {
            if (c.base != frontend) continue;
            SCOPED_TRACE(testing::Message() << "after=" << before.url << " url=" << c.url);
            classifier.classify(before.url);
            const RequestOrigin origin = classifier.classify(c.url);
            EXPECT_EQ(origin.local, c.local);
            EXPECT_EQ(origin.url, c.local ? std::string() : std::string(c.url));
        }
    }
}

}  // namespace
}  // namespace halvenor::acl
