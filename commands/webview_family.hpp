#pragma once
// The `webview` command family: a web view's size and position in its
// window, the list of web views, and the developer-tools toggle, which does
// nothing in this client.

#include <memory>
#include <string_view>

#include "bridge/protocol/family.hpp"
#include "commands/window_host.hpp"

namespace halvenor::commands {

inline constexpr std::string_view webview_not_found_error = "webview not found";

std::unique_ptr<bridge::CommandFamily> make_webview_family(std::shared_ptr<WindowHost> host);

}  // namespace halvenor::commands
