/*
 * Translates between the menu enums and the page's strings by position: an enumerator's value is
 * its index in the matching name table, so enums and tables must keep the same order. Turning an
 * enumerator into text indexes the table unchecked, while turning text back gives nullopt for an
 * unknown name.
 */
#include "bridge/menus/menu_names.hpp"

#include "bridge/menus/menu_lookup.hpp"

namespace halvenor::bridge::menu {
namespace {

// Labels of the predefined items, in the order of `Predefined`.
constexpr std::array<std::string_view, predefined_names.size()> standard_labels = {
    "",         "Copy",         "Cut",      "Paste",      "Select All", "Undo",
    "Redo",     "Minimize",     "Maximize", "Fullscreen", "Hide",       "Hide Others",
    "Show All", "Close Window", "Quit",     "About",      "Services",   "Bring All to Front"};

}  // namespace

std::string_view kind_name(Kind kind) { return kind_names[static_cast<std::size_t>(kind)]; }

std::optional<Kind> kind_from_name(std::string_view name) {
    const auto index = index_of(kind_names, name);
    if (!index) return std::nullopt;
    // The index is the enumerator's value: "Check" stands at 3, which is Kind::check.
    return static_cast<Kind>(*index);
}

std::string_view predefined_name(Predefined item) {
    return predefined_names[static_cast<std::size_t>(item)];
}

std::optional<Predefined> predefined_from_name(std::string_view name) {
    const auto index = index_of(predefined_names, name);
    if (!index) return std::nullopt;
    return static_cast<Predefined>(*index);
}

std::string standard_label(Predefined item, const AboutMetadata* about) {
    std::string label(standard_labels[static_cast<std::size_t>(item)]);
    // Only About reads the metadata, so `about` may be null. A name "Foo" gives "About Foo"; a
    // missing or empty one leaves "About" with no trailing space.
    if (item == Predefined::about && about && about->name && !about->name->empty()) {
        label += " " + *about->name;
    }
    return label;
}

}  // namespace halvenor::bridge::menu
