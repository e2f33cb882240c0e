#pragma once
// The names of the menu layer as the page writes them: object kinds and
// predefined items, and the labels predefined items show.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/resources/image.hpp"

namespace halvenor::bridge::menu {

enum class Kind { menu, submenu, item, check, icon, predefined };

// The kinds as the page names them, in the order of `Kind`.
inline constexpr std::array<std::string_view, 6> kind_names = {"Menu",  "Submenu", "MenuItem",
                                                               "Check", "Icon",    "Predefined"};
std::string_view kind_name(Kind kind);
std::optional<Kind> kind_from_name(std::string_view name);

// The standard items of the menu layer.
enum class Predefined {
    separator,
    copy,
    cut,
    paste,
    select_all,
    undo,
    redo,
    minimize,
    maximize,
    fullscreen,
    hide,
    hide_others,
    show_all,
    close_window,
    quit,
    about,
    services,
    bring_all_to_front,
};

// The names as the page writes them, in the order of `Predefined`.
inline constexpr std::array<std::string_view, 18> predefined_names = {
    "Separator", "Copy",        "Cut",      "Paste",      "SelectAll", "Undo",
    "Redo",      "Minimize",    "Maximize", "Fullscreen", "Hide",      "HideOthers",
    "ShowAll",   "CloseWindow", "Quit",     "About",      "Services",  "BringAllToFront"};
std::string_view predefined_name(Predefined item);
std::optional<Predefined> predefined_from_name(std::string_view name);

// What the About item shows.
struct AboutMetadata {
    std::optional<std::string> name;
    std::optional<std::string> version;
    std::optional<std::string> short_version;
    std::optional<std::vector<std::string>> authors;
    std::optional<std::string> comments;
    std::optional<std::string> copyright;
    std::optional<std::string> license;
    std::optional<std::string> website;
    std::optional<std::string> website_label;
    std::optional<std::string> credits;
    std::shared_ptr<const Image> icon;
};

// The label a predefined item shows unless the page gives its own text.
std::string standard_label(Predefined item, const AboutMetadata* about);

}  // namespace halvenor::bridge::menu
