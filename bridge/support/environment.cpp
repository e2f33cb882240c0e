/*
 * Looks the variable up anew at each call and copies its value, so a set but empty variable gives
 * an empty string.
 */
#include "bridge/support/environment.hpp"

#include <cstdlib>

namespace halvenor {

EnvironmentReader process_environment() {
    return [](const char* name) -> std::optional<std::string> {
        if (const char* value = std::getenv(name)) return std::string(value);
        return std::nullopt;
    };
}

}  // namespace halvenor
