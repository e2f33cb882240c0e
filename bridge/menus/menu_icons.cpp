#include "bridge/menus/menu_icons.hpp"

#include "bridge/menus/menu_lookup.hpp"

namespace halvenor::bridge::menu {
namespace {

// Themed icons for the native names, in the order of `native_icon_names`:
// names of the freedesktop icon naming scheme that the common themes carry.
constexpr std::array<std::string_view, native_icon_names.size()> freedesktop_names = {
    "list-add",                   // Add
    "preferences-other",          // Advanced
    "bluetooth",                  // Bluetooth
    "user-bookmarks",             // Bookmarks
    "dialog-warning",             // Caution
    "preferences-desktop-theme",  // ColorPanel
    "view-column",                // ColumnView
    "computer",                   // Computer
    "view-fullscreen",            // EnterFullScreen
    "system-users",               // Everyone
    "view-restore",               // ExitFullScreen
    "view-paged",                 // FlowView
    "folder",                     // Folder
    "media-optical",              // FolderBurnable
    "folder-saved-search",        // FolderSmart
    "go-jump",                    // FollowLinkFreestanding
    "preferences-desktop-font",   // FontPanel
    "go-previous",                // GoLeft
    "go-next",                    // GoRight
    "go-home",                    // Home
    "camera-web",                 // IChatTheater
    "view-grid",                  // IconView
    "dialog-information",         // Info
    "dialog-error",               // InvalidDataFreestanding
    "pan-start",                  // LeftFacingTriangle
    "view-list",                  // ListView
    "changes-prevent",            // LockLocked
    "changes-allow",              // LockUnlocked
    "list-remove",                // MenuMixedState
    "object-select",              // MenuOnState
    "weather-overcast",           // MobileMe
    "edit-copy",                  // MultipleDocuments
    "network-workgroup",          // Network
    "folder-open",                // Path
    "preferences-system",         // PreferencesGeneral
    "document-print-preview",     // QuickLook
    "view-refresh",               // RefreshFreestanding
    "view-refresh",               // Refresh
    "list-remove",                // Remove
    "edit-find",                  // RevealFreestanding
    "pan-end",                    // RightFacingTriangle
    "emblem-shared",              // Share
    "x-office-presentation",      // Slideshow
    "emblem-default",             // SmartBadge
    "user-available",             // StatusAvailable
    "user-offline",               // StatusNone
    "user-away",                  // StatusPartiallyAvailable
    "user-busy",                  // StatusUnavailable
    "process-stop",               // StopProgressFreestanding
    "process-stop",               // StopProgress
    "user-trash",                 // TrashEmpty
    "user-trash-full",            // TrashFull
    "avatar-default",             // User
    "system-users",               // UserAccounts
    "system-users",               // UserGroup
    "user-info",                  // UserGuest
};

}  // namespace

std::optional<NativeIcon> native_icon_from_name(std::string_view name) {
    const auto index = index_of(native_icon_names, name);
    if (!index) return std::nullopt;
    return NativeIcon{*index};
}

std::string_view native_icon_name(NativeIcon icon) { return native_icon_names.at(icon.index); }

std::string_view freedesktop_icon_name(NativeIcon icon) { return freedesktop_names.at(icon.index); }

}  // namespace halvenor::bridge::menu
