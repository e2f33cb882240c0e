#pragma once
// The page-visible names of the window shell. The hosted application's script
// library addresses them, so they are a public contract: every script template,
// parser and header lookup takes its spelling from here and nowhere else.
// The header sits at the bottom of the dependency order (of the project it
// includes only the version header that CMake generates), so the permission
// tables and the bridge alike may read it.

#include <string_view>

#include "project_version.hpp"

namespace halvenor::names {

// Page globals and members of the bridge object.
inline constexpr std::string_view bridge_object = "__HALVENOR_BRIDGE__";
inline constexpr std::string_view shell_flag = "isHalvenorShell";
inline constexpr std::string_view pattern_property = "__HALVENOR_PATTERN__";
inline constexpr std::string_view to_ipc_method = "__HALVENOR_TO_IPC__";
inline constexpr std::string_view invoke_key_field = "__HALVENOR_INVOKE_KEY__";
// The document's own token: a field of every message-interface message and
// the bridge object's member through which the native side hands it over.
inline constexpr std::string_view document_token_field = "__HALVENOR_DOCUMENT__";
inline constexpr std::string_view event_internals = "__HALVENOR_EVENT_INTERNALS__";
// Member of the bridge object: the functions the native side's scripts call
// (recording a listener, fetching a parked body), captured before any page
// script runs.
inline constexpr std::string_view bridge_internals = "__HALVENOR_INTERNALS__";
inline constexpr std::string_view drag_region_attribute = "data-halvenor-drag-region";
// The page's event-listener table and the delivery function that reads it.
inline constexpr std::string_view listeners_object = "__internal_unstable_listeners_object_id__";
inline constexpr std::string_view listeners_function =
    "__internal_unstable_listeners_function_id__";

// Headers of the custom-scheme transport.
inline constexpr std::string_view callback_header = "Halvenor-Callback";
inline constexpr std::string_view error_header = "Halvenor-Error";
inline constexpr std::string_view invoke_key_header = "Halvenor-Invoke-Key";
inline constexpr std::string_view response_header = "Halvenor-Response";
inline constexpr std::string_view channel_id_header = "Halvenor-Channel-Id";

// The channel family and its fetch command.
inline constexpr std::string_view channel_family = "__HALVENOR_CHANNEL__";
inline constexpr std::string_view channel_fetch_command = "plugin:__HALVENOR_CHANNEL__|fetch";

// Schemes and prefixes.
inline constexpr std::string_view ipc_scheme = "ipc";
inline constexpr std::string_view asset_scheme = "halvenor";
inline constexpr std::string_view asset_address = "halvenor://localhost";
inline constexpr std::string_view event_prefix = "halvenor://";

// The app family's command that reports the window shell's version.
inline constexpr std::string_view shell_version_command = "shell_version";

// Marker naming the package format the program was delivered in.
inline constexpr std::string_view package_format_prefix = "__HALVENOR_PACKAGE_FMT__";
inline constexpr std::string_view package_format_marker = "__HALVENOR_PACKAGE_FMT__DEB";

// Process-level names.
inline constexpr std::string_view executable_name = "halvenor-mobility-app";
inline constexpr std::string_view automation_variable = "HALVENOR_WEBVIEW_AUTOMATION";
inline constexpr std::string_view automation_app_name = "Halvenor Private Hire";
inline constexpr std::string_view automation_app_version = build::project_version;

// The family names registered by the client, in registration order (the
// channel family comes last).
inline constexpr std::string_view family_path = "path";
inline constexpr std::string_view family_event = "event";
inline constexpr std::string_view family_window = "window";
inline constexpr std::string_view family_webview = "webview";
inline constexpr std::string_view family_app = "app";
inline constexpr std::string_view family_resources = "resources";
inline constexpr std::string_view family_image = "image";
inline constexpr std::string_view family_menu = "menu";
inline constexpr std::string_view family_tray = "tray";

// Menu ids the window shell reserves for the "Window" and "Help" submenus of
// the menu family's default menu.
inline constexpr std::string_view window_menu_id = "__HALVENOR_WINDOW_MENU__";
inline constexpr std::string_view help_menu_id = "__HALVENOR_HELP_MENU__";

}  // namespace halvenor::names
