/*
 * Resolves page addresses and per-user data directories. resolve_page_url joins a page to the
 * frontend's base URL. website_data_directory appends an identifier to what local_data_directory
 * finds by way of the environment reader, with the user database as a last resort.
 */
#include "src/core/locations.hpp"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <memory>

namespace halvenor::config {
namespace {

constexpr std::string_view index_page = "index.html";

}  // namespace

Expected<std::string, Error> resolve_page_url(std::string_view base_url, std::string_view page) {
    if (page == index_page) return std::string(base_url);
    const std::string page_text(page);
    // A page that is already an absolute URL is used unchanged, whatever the base. Other pages
    // resolve against it: "settings.html" on a base ending in "/app/" gives "/app/settings.html",
    // but on one ending in "/app" it gives "/settings.html".
    if (g_uri_is_valid(page_text.c_str(), G_URI_FLAGS_NONE, nullptr)) return page_text;
    const std::string base_text(base_url);
    GError* raw_error = nullptr;
    std::unique_ptr<gchar, decltype(&g_free)> resolved(
        g_uri_resolve_relative(base_text.c_str(), page_text.c_str(), G_URI_FLAGS_NONE, &raw_error),
        &g_free);
    if (!resolved) {
        std::unique_ptr<GError, decltype(&g_error_free)> error(raw_error, &g_error_free);
        return unexpected(Error("UrlParse", "cannot resolve page `" + page_text +
                                                "`: " + (error ? error->message : "unknown")));
    }
    return std::string(resolved.get());
}

std::optional<std::string> local_data_directory(const EnvironmentReader& environment) {
    // A relative or empty value is ignored and the home directory is used instead.
    if (auto data_home = environment("XDG_DATA_HOME"); data_home && data_home->starts_with("/")) {
        return *data_home;
    }
    std::optional<std::string> home = environment("HOME");
    if (!home || home->empty()) {
        // An unset or empty HOME falls back to the user database. The string copies pw_dir at
        // once, because getpwuid may reuse its storage on a later call.
        if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) home = entry->pw_dir;
    }
    if (!home || home->empty()) return std::nullopt;
    return *home + "/.local/share";
}

std::optional<std::string> website_data_directory(const EnvironmentReader& environment,
                                                  std::string_view identifier) {
    auto base = local_data_directory(environment);
    if (!base) return std::nullopt;
    // Add a separator only where one is missing: "/srv/data" and "/srv/data/" both give
    // "/srv/data/app" for the identifier "app".
    if (!base->ends_with("/")) base->push_back('/');
    return *base + std::string(identifier);
}

}  // namespace halvenor::config
