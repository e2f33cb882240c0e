#pragma once
// The process environment as the display-free code reads it: one reader type
// that the command families and the application core take, so that tests can
// hand them a fake environment, and the reader of the process's own.

#include <functional>
#include <optional>
#include <string>

namespace halvenor {

// Reads an environment variable (nullopt when unset).
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;

// Reads the process's environment.
EnvironmentReader process_environment();

}  // namespace halvenor
