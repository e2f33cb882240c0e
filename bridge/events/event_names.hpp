#pragma once
// Event names: the rule every name must pass, the texts of the failures for
// a bad one, and the names of the events the shell emits about its windows.

#include <string>
#include <string_view>

namespace halvenor::bridge {

// The inner text of the invalid-arguments failure for a bad event name.
inline constexpr std::string_view invalid_event_name_error =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";
// A native emission with a bad name fails with this text followed by the name.
inline constexpr std::string_view native_event_name_error =
    "only alphanumeric, '-', '/', ':', '_' permitted for event names: ";

// Suffixes of the events the shell emits about its windows; each event name
// is the reserved event prefix followed by one of them.
namespace window_events {
inline constexpr std::string_view resize = "resize";
inline constexpr std::string_view move = "move";
inline constexpr std::string_view close_requested = "close-requested";
inline constexpr std::string_view destroyed = "destroyed";
inline constexpr std::string_view focus = "focus";
inline constexpr std::string_view blur = "blur";
inline constexpr std::string_view scale_change = "scale-change";
inline constexpr std::string_view theme_changed = "theme-changed";
inline constexpr std::string_view drag_enter = "drag-enter";
inline constexpr std::string_view drag_over = "drag-over";
inline constexpr std::string_view drag_drop = "drag-drop";
inline constexpr std::string_view drag_leave = "drag-leave";
inline constexpr std::string_view window_created = "window-created";
inline constexpr std::string_view webview_created = "webview-created";
}  // namespace window_events

// The reserved prefix followed by the suffix.
std::string shell_event_name(std::string_view suffix);

// Unicode letters and digits and "-", "/", ":", "_"; the empty name is valid.
// Quotes and backslashes can never pass, which lets the delivery script write
// the name between single quotes as it is.
bool is_valid_event_name(std::string_view name);

}  // namespace halvenor::bridge
