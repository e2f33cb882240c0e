#pragma once
// The desktop's colour scheme from the settings portal on the session bus.

#include <functional>
#include <optional>

#include "shell/types.hpp"

namespace halvenor::shell {

inline constexpr int portal_timeout_ms = 5000;

// Reads org.freedesktop.appearance / color-scheme: 1 means dark, any other
// value light. nullopt when there is no session bus, no portal, a timeout or
// an unexpected reply.
std::optional<ThemeChoice> read_portal_color_scheme();

// Starts the listener thread: its own session-bus connection with a match on
// the portal's SettingChanged signal. Each colour-scheme change is handed to
// `on_change` on the listener thread. Returns false when no bus is reachable;
// the thread ends at the first bus error.
bool start_color_scheme_listener(std::function<void(ThemeChoice)> on_change);

}  // namespace halvenor::shell
