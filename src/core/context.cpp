/*
 * Assembles the compiled-in context from constants and the one runtime input, the frontend URL.
 * build_context fills the configuration first, because the package record is derived from it, then
 * builds the command catalog, the tables resolved from it, and the icon. A failed check returns an
 * error at once, and the partly filled local context is dropped.
 */
#include "src/core/context.hpp"

#include <glib.h>

#include <memory>

#include "acl/reserved_names.hpp"
#include "project_version.hpp"

namespace halvenor::config {
namespace {

#include "default_window_icon.inc"

// The product's name is the one WebDriver sessions report, and its version is
// project(VERSION) in CMakeLists.txt, generated into project_version.hpp.
constexpr std::string_view product_name = names::automation_app_name;
constexpr std::string_view product_version = build::project_version;
constexpr std::string_view application_identifier = "com.halvenor.mobility";

// The frontend must be an absolute URL; anything else cannot be loaded or
// compared against request origins.
Expected<void, Error> check_url(std::string_view text) {
    GError* raw_error = nullptr;
    const std::string copy(text);
    // GLib allocates an error when the check fails. The unique_ptr takes it over, so it is freed
    // once its message has been copied into the returned Error.
    if (!g_uri_is_valid(copy.c_str(), G_URI_FLAGS_NONE, &raw_error)) {
        std::unique_ptr<GError, decltype(&g_error_free)> error(raw_error, &g_error_free);
        return unexpected(Error("UrlParse", "invalid frontend URL `" + copy +
                                                "`: " + (error ? error->message : "unknown")));
    }
    return {};
}

}  // namespace

// Width and height start at 1200 by 800 and may shrink to 360 by 600. Fields not set here keep the
// defaults of WindowRecord.
WindowRecord main_window_record() {
    WindowRecord record;
    record.title = std::string(product_name);
    record.width = 1200;
    record.height = 800;
    record.min_width = 360;
    record.min_height = 600;
    return record;
}

Expected<Context, Error> build_context(std::string_view frontend_url) {
    Context context;
    Config& config = context.config;

    config.identity.app_name = std::string(product_name);
    config.identity.version = std::string(product_version);
    config.identity.identifier = std::string(application_identifier);
    config.app.windows.push_back(main_window_record());

    // Check the URL before storing it. Both URL fields then receive the same text.
    if (auto checked = check_url(frontend_url); !checked) return unexpected(checked.error());
    config.build.frontend_url = std::string(frontend_url);
    config.build.development_url = std::string(frontend_url);

    config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.icns", "icons/icon.ico"};

    // The version is kept as text in the configuration and parsed here for the package record.
    // Text that does not parse fails the whole build.
    const auto version = parse_version(*config.identity.version);
    if (!version) {
        return unexpected(
            Error("VersionParse", "invalid version `" + *config.identity.version + "`"));
    }
    context.package = PackageInfo{.name = *config.identity.app_name,
                                  .version = *version,
                                  .authors = "Halvenor",
                                  .description = std::string(product_name),
                                  .package_name = std::string(names::executable_name)};

    context.catalog = acl::build_catalog();
    // Resolving reads the catalog, so the catalog must already be in place.
    context.tables = acl::resolve_default_tables(context.catalog);

    // Four bytes per pixel: a 32 by 32 icon would need exactly 4096. A mismatch between the array
    // and its stated size stops compilation, before a reader of the span could run past its end.
    static_assert(sizeof(default_window_icon_rgba) ==
                  std::size_t{default_window_icon_width} * default_window_icon_height * 4);
    // The icon only views the compiled-in array, which lives as long as the process, so the
    // context can be copied or moved without touching the pixels.
    context.default_window_icon = Icon{default_window_icon_width, default_window_icon_height,
                                       std::span<const std::uint8_t>(default_window_icon_rgba)};
    // The table starts empty, so a lookup in it returns the not-found error.
    context.assets = AssetTable{};
    context.pattern = config.app.security.pattern;
    return context;
}

}  // namespace halvenor::config
