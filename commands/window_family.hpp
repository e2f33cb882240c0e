#pragma once
// The `window` command family: queries of a window's geometry, states,
// monitors, pointer and theme, and the maximize toggle that the drag-region
// script uses for double clicks. Its injected script turns marked page
// elements into drag regions.

#include <memory>
#include <string>
#include <string_view>

#include "bridge/protocol/family.hpp"
#include "commands/window_host.hpp"

namespace halvenor::commands {

inline constexpr std::string_view window_not_found_error = "window not found";
inline constexpr std::string_view cursor_position_error = "failed to get cursor position";

std::unique_ptr<bridge::CommandFamily> make_window_family(std::shared_ptr<WindowHost> host);

// The drag-region script, before the family wrapping every family script gets.
std::string drag_region_script();

}  // namespace halvenor::commands
