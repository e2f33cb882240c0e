#pragma once
// The JSON forms in which a page describes menu objects: item kinds, item
// descriptions, predefined items with their about record, icon values,
// the options of `new` and the position of a context menu. Decoding checks
// form and types only; what needs a resource table (existing objects,
// pictures given by resource id) is resolved when the objects are made.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/menus/menu_model.hpp"
#include "bridge/resources/resources.hpp"
#include "bridge/support/expected.hpp"
#include "commands/menu_host.hpp"

namespace halvenor::commands {

namespace menu = bridge::menu;

inline constexpr std::string_view no_item_form =
    "the menu item matched none of the item forms: an array [resource id, kind] of an existing "
    "object, or an object with `item` (predefined), `text` and `checked` (check item), `text` "
    "and `icon` (icon item), `text` and `items` (submenu), or `text` (plain item)";
inline constexpr std::string_view no_icon_form_prefix =
    "the icon matched none of the icon forms (a native icon name, or an image): ";
inline constexpr std::string_view about_as_string_error =
    "the predefined item `About` is written {\"About\": record or null}, not as a plain name";
inline constexpr std::size_t max_item_depth = 32;

// The text for a name that is not one of `names`.
template <std::size_t N>
std::string unknown_variant(std::string_view name, const std::array<std::string_view, N>& names) {
    std::string text = "unknown variant `" + std::string(name) + "`, expected one of ";
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) text += ", ";
        text += "`" + std::string(names[i]) + "`";
    }
    return text;
}

// An icon as written: a native icon, or an image argument that becomes a
// picture when the object is made.
using IconValue = std::variant<menu::NativeIcon, nlohmann::json>;

// A predefined item's name, with the about record for "About" (its picture
// still an image argument).
struct PredefinedChoice {
    menu::Predefined item = menu::Predefined::separator;
    std::optional<menu::AboutMetadata> about;
    std::optional<nlohmann::json> about_icon;
};

struct ItemDescription;

struct ExistingItem {
    bridge::ResourceId rid = 0;
    menu::Kind kind = menu::Kind::item;
};
struct PredefinedItem {
    PredefinedChoice predefined;
    std::optional<std::string> text;
};
// The fields plain, check and icon items share.
struct ItemFields {
    std::optional<std::uint32_t> handler;  // a page channel's callback id
    std::optional<std::string> id;
    std::string text;
    std::optional<bool> enabled;
    std::optional<std::string> accelerator;
};
struct CheckItem {
    ItemFields fields;
    bool checked = false;
};
struct IconItem {
    ItemFields fields;
    IconValue icon;
};
// An object with `text`, `items` and `icon` is an icon item, so a submenu
// described in a list never carries an icon (`new` can give it one).
struct SubmenuItem {
    std::optional<std::string> id;
    std::string text;
    std::optional<bool> enabled;
    std::vector<ItemDescription> items;
};
struct PlainItem {
    ItemFields fields;
};

// One element of an `items` list, in the form that fitted first.
struct ItemDescription {
    std::variant<ExistingItem, PredefinedItem, CheckItem, IconItem, SubmenuItem, PlainItem> form;
};

// The optional `options` of `new`; every field optional.
struct NewMenuOptions {
    std::optional<std::string> id;
    std::optional<std::string> text;
    std::optional<bool> enabled;
    std::optional<bool> checked;
    std::optional<std::string> accelerator;
    std::optional<PredefinedChoice> item;
    std::optional<IconValue> icon;
    std::optional<std::vector<ItemDescription>> items;
};

Expected<menu::Kind, std::string> decode_kind(const nlohmann::json& value);
Expected<PredefinedChoice, std::string> decode_predefined(const nlohmann::json& value);
Expected<IconValue, std::string> decode_icon(const nlohmann::json& value);
// `depth` counts the submenus the list is nested in.
Expected<ItemDescription, std::string> decode_item(const nlohmann::json& value,
                                                   std::size_t depth = 0);
Expected<std::vector<ItemDescription>, std::string> decode_items(const nlohmann::json& value,
                                                                 std::size_t depth = 0);
Expected<NewMenuOptions, std::string> decode_new_options(const nlohmann::json& value);
// {"Physical": {x, y}} or {"Logical": {x, y}}; the inner record may be [x, y].
Expected<PopupPosition, std::string> decode_position(const nlohmann::json& value);

// Makes the picture of an image argument from the table; the refusal names
// the icon forms.
Expected<menu::Icon, std::string> make_icon(const IconValue& described,
                                            const bridge::ResourceTable& table);

}  // namespace halvenor::commands
