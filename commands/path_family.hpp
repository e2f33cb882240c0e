#pragma once
// The path family: base directories by code and path arithmetic for the page.
// Only `resolve_directory` looks at the system (the environment, the account's
// home, the user-dirs file, the resource directory's existence) and `resolve`
// reads the current directory; everything else works on text.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/protocol/family.hpp"
#include "bridge/support/environment.hpp"
#include "bridge/support/expected.hpp"

namespace halvenor::commands {

inline constexpr std::string_view unknown_path_error = "unknown path";

// Values of the page's `path` object.
inline constexpr std::string_view path_separator = "/";
inline constexpr std::string_view path_delimiter = ":";

// Marks a development build: the executable runs from a CMake build tree when
// this file lies in its directory, its parent or its grandparent.
inline constexpr std::string_view development_build_marker = "CMakeCache.txt";

// The base directories the page names by number.
enum class BaseDirectory : std::uint16_t {
    audio = 1,
    cache,
    config,
    data,
    local_data,
    document,
    download,
    picture,
    public_share,
    video,
    resource,
    temp,
    app_config,
    app_data,
    app_local_data,
    app_cache,
    app_log,
    desktop,
    executable,
    font,
    home,
    runtime,
    template_,
};
inline constexpr std::uint16_t first_directory_code = 1;
inline constexpr std::uint16_t last_directory_code = 23;

// "invalid value: N, expected one of: 1, 2, ..., 23"
std::string invalid_directory_error(std::string_view value);

// What the family reads from the system; tests put a fake home and
// environment in its place.
struct PathSystem {
    EnvironmentReader environment;
    // The home directory of the current user's account entry.
    std::function<std::optional<std::string>()> account_home;
    // The running executable's path; asked once.
    std::function<std::optional<std::string>()> executable_path;
    std::function<std::optional<std::string>(const std::string& path)> read_file;
    std::function<bool(const std::string& path)> exists;
    // Symbolic links and ".." resolved.
    std::function<std::optional<std::string>(const std::string& path)> canonical;
    // Fails with a text describing the operating system's error.
    std::function<Expected<std::string, std::string>()> current_directory;
};

PathSystem os_path_system();

// Facts of the program the directories depend on.
struct PathFacts {
    std::string identifier;    // application identifier
    std::string package_name;  // package information name
    // APPDIR as the environment record took it at start-up.
    std::function<std::optional<std::string>()> appdir;
};

class PathResolver {
public:
    PathResolver(PathFacts facts, PathSystem system);

    // The directory, or nullopt when it cannot be determined.
    std::optional<std::string> directory(BaseDirectory base) const;
    // The directory with the page's `path` below it (see the family).
    Expected<std::string, std::string> resolve_directory(
        BaseDirectory base, const std::optional<std::string>& path) const;
    Expected<std::string, std::string> resolve(const std::vector<std::string>& paths) const;

    std::optional<std::string> home() const;
    std::optional<std::string> resource_directory() const;
    std::optional<std::string> user_directory(std::string_view name) const;

private:
    std::optional<std::string> xdg(const char* variable) const;
    std::optional<std::string> xdg_or_home(const char* variable, std::string_view fallback) const;
    const std::optional<std::string>& executable_path() const;

    PathFacts m_facts;
    PathSystem m_system;
    mutable std::once_flag m_executable_once;
    mutable std::optional<std::string> m_executable;
};

std::unique_ptr<bridge::CommandFamily> make_path_family(PathFacts facts,
                                                        PathSystem system = os_path_system());

}  // namespace halvenor::commands
