#pragma once
// Where the main window's page comes from and where its website data lives.

#include <optional>
#include <string>
#include <string_view>

#include "bridge/support/environment.hpp"
#include "bridge/support/error.hpp"
#include "bridge/support/expected.hpp"

namespace halvenor::config {

// "index.html" loads the frontend base URL itself; an absolute URL is used as
// it is; any other page path is resolved against the base URL.
Expected<std::string, Error> resolve_page_url(std::string_view base_url, std::string_view page);

// The user's local data directory: XDG_DATA_HOME when it is absolute, else
// ".local/share" under the home directory; nullopt without a home directory.
std::optional<std::string> local_data_directory(const EnvironmentReader& environment);

// The web view's data directory: the local data directory joined with the
// application identifier.
std::optional<std::string> website_data_directory(const EnvironmentReader& environment,
                                                  std::string_view identifier);

}  // namespace halvenor::config
