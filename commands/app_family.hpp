#pragma once
// The app family: facts about the client for the page.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/protocol/family.hpp"

namespace halvenor::commands {

// The window shell's own version, reported by the shell-version command. The
// shell layer is versioned on its own, apart from the product.
inline constexpr std::string_view window_shell_version = "1.0.0";

struct AppFacts {
    std::string name;        // package information name
    std::string version;     // major.minor.patch[-pre][+build]
    std::string identifier;  // application identifier
};

// The package format a marker text names: "deb", "rpm", "appimage", "msi" or
// "nsis"; nullopt for anything that is not the prefix and a known code.
std::optional<std::string> bundle_type_of(std::string_view marker);

// The marker as this executable's data holds it now (see app_family.cpp).
std::string package_format_marker();

std::unique_ptr<bridge::CommandFamily> make_app_family(AppFacts facts);

}  // namespace halvenor::commands
