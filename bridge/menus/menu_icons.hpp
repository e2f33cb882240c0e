#pragma once
// Native icons: the names a page may give instead of a picture, and the
// themed icons GTK draws for them.
#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "bridge/resources/image.hpp"

namespace halvenor::bridge::menu {

// Icons the page names instead of passing a picture, in the page's spelling.
inline constexpr std::array<std::string_view, 56> native_icon_names = {
    "Add",
    "Advanced",
    "Bluetooth",
    "Bookmarks",
    "Caution",
    "ColorPanel",
    "ColumnView",
    "Computer",
    "EnterFullScreen",
    "Everyone",
    "ExitFullScreen",
    "FlowView",
    "Folder",
    "FolderBurnable",
    "FolderSmart",
    "FollowLinkFreestanding",
    "FontPanel",
    "GoLeft",
    "GoRight",
    "Home",
    "IChatTheater",
    "IconView",
    "Info",
    "InvalidDataFreestanding",
    "LeftFacingTriangle",
    "ListView",
    "LockLocked",
    "LockUnlocked",
    "MenuMixedState",
    "MenuOnState",
    "MobileMe",
    "MultipleDocuments",
    "Network",
    "Path",
    "PreferencesGeneral",
    "QuickLook",
    "RefreshFreestanding",
    "Refresh",
    "Remove",
    "RevealFreestanding",
    "RightFacingTriangle",
    "Share",
    "Slideshow",
    "SmartBadge",
    "StatusAvailable",
    "StatusNone",
    "StatusPartiallyAvailable",
    "StatusUnavailable",
    "StopProgressFreestanding",
    "StopProgress",
    "TrashEmpty",
    "TrashFull",
    "User",
    "UserAccounts",
    "UserGroup",
    "UserGuest",
};

// A native icon: an index into `native_icon_names`.
struct NativeIcon {
    std::size_t index = 0;
    friend bool operator==(const NativeIcon&, const NativeIcon&) = default;
};
std::optional<NativeIcon> native_icon_from_name(std::string_view name);
std::string_view native_icon_name(NativeIcon icon);
// The freedesktop icon-theme name GTK draws for a native icon.
std::string_view freedesktop_icon_name(NativeIcon icon);

// What an icon item or a submenu shows: a themed icon or a picture.
using Icon = std::variant<NativeIcon, std::shared_ptr<const Image>>;

}  // namespace halvenor::bridge::menu
