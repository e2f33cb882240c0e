#pragma once
// The application context: everything the client needs is compiled in and
// built once at start-up, then handed to the window shell and never changed.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "acl/authority.hpp"
#include "acl/catalog.hpp"
#include "bridge/support/error.hpp"
#include "bridge/support/expected.hpp"
#include "src/core/assets.hpp"
#include "src/core/version.hpp"
#include "src/core/window_record.hpp"

namespace halvenor::config {

struct Identity {
    std::optional<std::string> app_name;
    std::optional<std::string> version;
    std::string identifier;
    std::optional<std::string> executable_name;
};

struct AssetSchemeConfig {
    bool enabled = false;
    std::vector<std::string> scope;  // allowed paths
};

struct SecurityConfig {
    std::optional<std::string> content_security_policy;
    std::optional<std::string> development_content_security_policy;
    bool freeze_object_prototype = false;
    bool disable_asset_csp_rewrite = false;
    AssetSchemeConfig asset_scheme;
    std::string pattern = "brownfield";
    std::vector<nlohmann::json> capabilities;
    std::optional<std::map<std::string, std::string>> extra_headers;
};

struct AppSection {
    std::vector<WindowRecord> windows;
    SecurityConfig security;
    bool has_tray_icon = false;
    bool mac_private_api = false;
    bool inject_global_api = false;
    bool gtk_application_id = false;
};

struct BuildSection {
    std::string frontend_url;
    std::string development_url;
    bool remove_unused_commands = false;
    std::vector<std::string> additional_watch_folders;
};

struct BundleSection {
    bool packaging_enabled = true;
    std::string package_targets = "all";
    std::vector<std::string> icons;
};

struct Config {
    Identity identity;
    AppSection app;
    BuildSection build;
    BundleSection bundle;
    std::map<std::string, nlohmann::json> plugin_settings;
};

struct PackageInfo {
    std::string name;
    Version version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// 8-bit RGBA pixels, rows top to bottom, no header.
struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;
};

struct Context {
    Config config;
    PackageInfo package;
    acl::Catalog catalog;
    acl::ResolvedTables tables;
    Icon default_window_icon;
    AssetTable assets;
    std::string pattern;  // "brownfield"
};

// The record of the main window: a default record with its own title, size
// and minimum size.
WindowRecord main_window_record();

// Builds the compiled-in context for the given frontend base URL. Fails when
// the URL or the version does not parse; there is never a partial context.
Expected<Context, Error> build_context(std::string_view frontend_url);

}  // namespace halvenor::config
