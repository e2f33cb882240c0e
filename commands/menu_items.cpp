/*
 * Turns the JSON a page sends about menus into typed values, stopping at the first part that does
 * not fit and answering with a text for it. The small readers in the unnamed namespace treat an
 * absent member and a null one alike and put the member's name in front of type errors; the
 * decoders build on them. Lists and items decode each other in turn, with a depth count that
 * bounds the recursion. Decoded values are copies, so they do not depend on the JSON they came
 * from. Pictures stay as raw JSON until make_icon is given a resource table.
 */
#include "commands/menu_items.hpp"

#include <limits>

#include "bridge/protocol/args.hpp"
#include "bridge/protocol/channel.hpp"
#include "bridge/protocol/reader_errors.hpp"
#include "bridge/resources/image.hpp"

namespace halvenor::commands {
namespace {

using nlohmann::json;

// A member that is present and not null.
const json* member(const json& object, std::string_view key) {
    // A non-object simply has no members here, so callers that need an object must check that
    // themselves. The pointer returned points into the caller's JSON and lives no longer than it.
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

// Gives texts such as "`text`: missing field"; callers wrap inner refusals with it to show which
// member they came from.
std::string field_error(std::string_view key, std::string_view inner) {
    return "`" + std::string(key) + "`: " + std::string(inner);
}

std::string type_error(std::string_view key, const json& value, std::string_view expected) {
    return field_error(key, bridge::invalid_type(value, expected));
}

// Three outcomes: an error for a wrong type, an empty optional for absent or null, and otherwise
// the string. An empty string counts as present.
Expected<std::optional<std::string>, std::string> optional_string(const json& object,
                                                                  std::string_view key) {
    const json* value = member(object, key);
    if (!value) return std::optional<std::string>{};
    if (!value->is_string()) return unexpected(type_error(key, *value, "a string"));
    return std::optional<std::string>(value->get<std::string>());
}

Expected<std::optional<bool>, std::string> optional_bool(const json& object, std::string_view key) {
    const json* value = member(object, key);
    if (!value) return std::optional<bool>{};
    if (!value->is_boolean()) return unexpected(type_error(key, *value, "a boolean"));
    return std::optional<bool>(value->get<bool>());
}

// Builds on optional_string, so a null is refused as a missing field while "" is accepted. In the
// return, the first star opens the Expected and the second the optional.
Expected<std::string, std::string> required_string(const json& object, std::string_view key) {
    auto text = optional_string(object, key);
    if (!text) return unexpected(std::move(text).error());
    if (!*text) return unexpected(field_error(key, "missing field"));
    return std::move(**text);
}

// Fields are read in a fixed order, handler first, and the first bad one decides the error. Only
// `text` is required; the others stay empty optionals, so whoever makes the item can tell "not
// given" from an explicit false or "".
Expected<ItemFields, std::string> item_fields(const json& object) {
    ItemFields fields;
    if (const json* handler = member(object, "handler")) {
        auto id = bridge::parse_channel_id(*handler);
        if (!id) return unexpected(field_error("handler", id.error()));
        fields.handler = *id;
    }
    auto id = optional_string(object, "id");
    if (!id) return unexpected(std::move(id).error());
    fields.id = std::move(*id);
    auto text = required_string(object, "text");
    if (!text) return unexpected(std::move(text).error());
    fields.text = std::move(*text);
    auto enabled = optional_bool(object, "enabled");
    if (!enabled) return unexpected(std::move(enabled).error());
    fields.enabled = *enabled;
    auto accelerator = optional_string(object, "accelerator");
    if (!accelerator) return unexpected(std::move(accelerator).error());
    fields.accelerator = std::move(*accelerator);
    return fields;
}

Expected<std::optional<std::vector<std::string>>, std::string> optional_strings(
    const json& object, std::string_view key) {
    const json* value = member(object, key);
    if (!value) return std::optional<std::vector<std::string>>{};
    if (!value->is_array()) return unexpected(type_error(key, *value, "an array of strings"));
    std::vector<std::string> strings;
    for (const json& element : *value) {
        // A null element is refused, although null in place of the whole list counts as absent. An
        // empty array gives a present, empty list.
        if (!element.is_string()) return unexpected(type_error(key, element, "a string"));
        strings.push_back(element.get<std::string>());
    }
    return std::optional<std::vector<std::string>>(std::move(strings));
}

Expected<PredefinedChoice, std::string> about_item(const json& record) {
    PredefinedChoice described;
    described.item = menu::Predefined::about;
    // Null leaves `about` unset, whereas an empty record {} goes on and yields a present
    // AboutMetadata whose fields read here are all unset.
    if (record.is_null()) return described;
    if (!record.is_object()) return unexpected(type_error("About", record, "an about record"));
    menu::AboutMetadata about;
    // The pointers lead into the local `about`, so the loop over this table has to finish before
    // `about` is moved into the result.
    const std::pair<std::string_view, std::optional<std::string>*> texts[] = {
        {"name", &about.name},
        {"version", &about.version},
        {"shortVersion", &about.short_version},
        {"comments", &about.comments},
        {"copyright", &about.copyright},
        {"license", &about.license},
        {"website", &about.website},
        {"websiteLabel", &about.website_label},
        {"credits", &about.credits},
    };
    for (auto [key, target] : texts) {
        auto text = optional_string(record, key);
        if (!text) return unexpected(std::move(text).error());
        *target = std::move(*text);
    }
    auto authors = optional_strings(record, "authors");
    if (!authors) return unexpected(std::move(authors).error());
    about.authors = std::move(*authors);
    // Kept as written and not checked here, because turning it into a picture takes a resource
    // table.
    if (const json* icon = member(record, "icon")) described.about_icon = *icon;
    described.about = std::move(about);
    return described;
}

// Reads one coordinate of a position record.
template <class Number>
Expected<Number, std::string> coordinate(const json& value, std::string_view name, bool integer) {
    // Physical coordinates must be integers that fit 32 bits, logical ones may be any JSON number.
    // With Number as double, every 32-bit integer converts exactly.
    if (integer) {
        auto number = bridge::integer_value<std::int32_t>(value);
        if (!number) return unexpected(field_error(name, number.error()));
        return static_cast<Number>(*number);
    }
    if (!value.is_number()) return unexpected(type_error(name, value, "a number"));
    return value.get<Number>();
}

}  // namespace

Expected<menu::Kind, std::string> decode_kind(const json& value) {
    if (!value.is_string()) {
        return unexpected(bridge::invalid_type(value, "a menu item kind"));
    }
    // The type check above has to come first, since get_ref throws when the value holds another
    // type.
    const auto& name = value.get_ref<const std::string&>();
    if (auto kind = menu::kind_from_name(name)) return *kind;
    return unexpected(unknown_variant(name, menu::kind_names));
}

Expected<PredefinedChoice, std::string> decode_predefined(const json& value) {
    if (value.is_string()) {
        const auto& name = value.get_ref<const std::string&>();
        const auto item = menu::predefined_from_name(name);
        // Tested ahead of the unknown-name case because `About` is a known name that needs the
        // object form. An unknown name gives an empty optional, which compares unequal to `about`
        // and falls through to the next line.
        if (item == menu::Predefined::about) return unexpected(std::string(about_as_string_error));
        if (!item) return unexpected(unknown_variant(name, menu::predefined_names));
        return PredefinedChoice{*item, std::nullopt, std::nullopt};
    }
    // Exactly one member is allowed: {"About": null} passes, but a second key beside it is
    // refused. The size check also keeps begin() from being read on an empty object.
    if (value.is_object() && value.size() == 1 && value.begin().key() == "About") {
        return about_item(value.begin().value());
    }
    return unexpected(
        bridge::invalid_type(value, "a predefined item name or {\"About\": record or null}"));
}

Expected<IconValue, std::string> decode_icon(const json& value) {
    // A string is taken only as a native icon name, so one that matches none is refused here and
    // not tried as an image.
    if (value.is_string()) {
        const auto& name = value.get_ref<const std::string&>();
        if (auto icon = menu::native_icon_from_name(name)) return IconValue(*icon);
        return unexpected(unknown_variant(name, menu::native_icon_names));
    }
    // Every other form is an image argument, checked when the picture is made.
    if (value.is_number() || value.is_object() || value.is_array()) return IconValue(value);
    // Left for booleans and null; `true` ends in "found boolean". Members read through `member`
    // never bring a null this far.
    return unexpected(std::string(no_icon_form_prefix) + "found " + value.type_name());
}

// Tries the forms in a fixed order, and the first whose marking member is present is final: an
// error inside it is returned, with no later form tried. So {"text": "A", "checked": "yes"} fails
// on `checked` instead of becoming a plain item. Moving the branches changes what mixed objects
// mean.
Expected<ItemDescription, std::string> decode_item(const json& value, std::size_t depth) {
    // 1. An existing object: [resource id, kind].
    if (value.is_array()) {
        if (value.size() != 2) return unexpected(std::string(no_item_form));
        auto rid = bridge::integer_value<bridge::ResourceId>(value[0]);
        if (!rid) return unexpected(std::move(rid).error());
        auto kind = decode_kind(value[1]);
        if (!kind) return unexpected(std::move(kind).error());
        return ItemDescription{ExistingItem{*rid, *kind}};
    }
    if (!value.is_object()) return unexpected(std::string(no_item_form));
    // 2. A predefined item.
    if (const json* item = member(value, "item")) {
        // `item` wins over every later marker, so of the other members only `text` is read; `id`,
        // `enabled` or `checked` beside it have no effect.
        auto predefined = decode_predefined(*item);
        if (!predefined) return unexpected(field_error("item", predefined.error()));
        auto text = optional_string(value, "text");
        if (!text) return unexpected(std::move(text).error());
        return ItemDescription{PredefinedItem{std::move(*predefined), std::move(*text)}};
    }
    // Tests presence only. A `text` of the wrong type passes this line and gets its own type error
    // when the fields are read.
    if (!member(value, "text")) return unexpected(std::string(no_item_form));
    // 3. A check item.
    if (const json* checked = member(value, "checked")) {
        // Checked before the shared fields, so a bad `checked` is reported ahead of a bad `id` or
        // `text`. A null `checked` does not select this form at all, and the object is tried as an
        // icon item next.
        if (!checked->is_boolean()) return unexpected(type_error("checked", *checked, "a boolean"));
        auto fields = item_fields(value);
        if (!fields) return unexpected(std::move(fields).error());
        return ItemDescription{CheckItem{std::move(*fields), checked->get<bool>()}};
    }
    // 4. An icon item, before the submenu: `items` beside `icon` are ignored.
    if (const json* icon = member(value, "icon")) {
        auto described = decode_icon(*icon);
        if (!described) return unexpected(field_error("icon", described.error()));
        auto fields = item_fields(value);
        if (!fields) return unexpected(std::move(fields).error());
        return ItemDescription{IconItem{std::move(*fields), std::move(*described)}};
    }
    // 5. A submenu.
    if (const json* items = member(value, "items")) {
        SubmenuItem submenu;
        // The children come first, so an error deep in the list is reported before one in this
        // submenu's own `id`, `text` or `enabled`. Their error is passed up unchanged, without a
        // path to the child.
        auto children = decode_items(*items, depth + 1);
        if (!children) return unexpected(std::move(children).error());
        submenu.items = std::move(*children);
        auto id = optional_string(value, "id");
        if (!id) return unexpected(std::move(id).error());
        submenu.id = std::move(*id);
        auto text = required_string(value, "text");
        if (!text) return unexpected(std::move(text).error());
        submenu.text = std::move(*text);
        auto enabled = optional_bool(value, "enabled");
        if (!enabled) return unexpected(std::move(enabled).error());
        submenu.enabled = *enabled;
        return ItemDescription{std::move(submenu)};
    }
    // 6. A plain item.
    auto fields = item_fields(value);
    if (!fields) return unexpected(std::move(fields).error());
    return ItemDescription{PlainItem{std::move(*fields)}};
}

Expected<std::vector<ItemDescription>, std::string> decode_items(const json& value,
                                                                 std::size_t depth) {
    // Stops the mutual recursion with decode_item before a deeply nested description can exhaust
    // the stack. Starting from 0, lists at depths 0 to 32 are read and one at depth 33 is refused,
    // before its contents are looked at.
    if (depth > max_item_depth) {
        return unexpected("menu items nested deeper than " + std::to_string(max_item_depth) +
                          " submenus");
    }
    if (!value.is_array()) {
        return unexpected(bridge::invalid_type(value, "a list of menu items"));
    }
    std::vector<ItemDescription> items;
    items.reserve(value.size());
    for (const json& element : value) {
        auto item = decode_item(element, depth);
        // One bad element refuses the whole list, and the items already decoded are dropped.
        if (!item) return unexpected(std::move(item).error());
        items.push_back(std::move(*item));
    }
    return items;
}

// Null options give a result with every field unset. The kind of the new object is not known here,
// so a missing `text` is no error, fields that do not suit the kind are still type-checked, and
// unknown members are ignored.
Expected<NewMenuOptions, std::string> decode_new_options(const json& value) {
    NewMenuOptions options;
    if (value.is_null()) return options;
    if (!value.is_object()) {
        return unexpected(bridge::invalid_type(value, "the options of a new menu object"));
    }
    // Pairs each key with the field it fills; the pointers lead into the local `options`, which is
    // returned only after both loops are done.
    const std::pair<std::string_view, std::optional<std::string>*> texts[] = {
        {"id", &options.id}, {"text", &options.text}, {"accelerator", &options.accelerator}};
    for (auto [key, target] : texts) {
        auto text = optional_string(value, key);
        if (!text) return unexpected(std::move(text).error());
        *target = std::move(*text);
    }
    const std::pair<std::string_view, std::optional<bool>*> switches[] = {
        {"enabled", &options.enabled}, {"checked", &options.checked}};
    for (auto [key, target] : switches) {
        auto flag = optional_bool(value, key);
        if (!flag) return unexpected(std::move(flag).error());
        *target = *flag;
    }
    if (const json* item = member(value, "item")) {
        auto predefined = decode_predefined(*item);
        if (!predefined) return unexpected(field_error("item", predefined.error()));
        options.item = std::move(*predefined);
    }
    if (const json* icon = member(value, "icon")) {
        auto described = decode_icon(*icon);
        if (!described) return unexpected(field_error("icon", described.error()));
        options.icon = std::move(*described);
    }
    if (const json* items = member(value, "items")) {
        // Starts at 1 because this list already sits inside the object being made. That leaves
        // room for 31 further levels of submenus below it, as 1 + 31 reaches the limit of 32.
        auto list = decode_items(*items, 1);
        if (!list) return unexpected(field_error("items", list.error()));
        options.items = std::move(*list);
    }
    return options;
}

Expected<PopupPosition, std::string> decode_position(const json& value) {
    // The single-member rule makes the first key the tag, so a record with both `Physical` and
    // `Logical` is refused instead of one being picked. The tag must match in case.
    if (!value.is_object() || value.size() != 1) {
        return unexpected(
            bridge::invalid_type(value, "an object with one member `Physical` or `Logical`"));
    }
    const std::string& tag = value.begin().key();
    const bool physical = tag == "Physical";
    if (!physical && tag != "Logical") {
        return unexpected("unknown variant `" + tag + "`, expected `Physical` or `Logical`");
    }
    const json& inner = value.begin().value();
    const json* x = nullptr;
    const json* y = nullptr;
    if (inner.is_array()) {
        if (inner.size() != 2) {
            return unexpected("invalid length " + std::to_string(inner.size()) +
                              ", expected a position [x, y]");
        }
        x = &inner[0];
        y = &inner[1];
    } else if (inner.is_object()) {
        // Uses find and not `member`, so a null `x` counts as present: it is passed on to the
        // coordinate check instead of being reported as missing. Other members of the record are
        // ignored.
        const auto found_x = inner.find("x");
        const auto found_y = inner.find("y");
        if (found_x == inner.end()) return unexpected(bridge::missing_field("x"));
        if (found_y == inner.end()) return unexpected(bridge::missing_field("y"));
        x = &*found_x;
        y = &*found_y;
    } else {
        return unexpected(bridge::invalid_type(inner, "a position {x, y}"));
    }
    // `physical` also selects the number rule: {"Logical": [10.5, 20]} gives x = 10.5, y = 20 and
    // physical = false. With both coordinates bad, the error names x.
    auto px = coordinate<double>(*x, "x", physical);
    if (!px) return unexpected(std::move(px).error());
    auto py = coordinate<double>(*y, "y", physical);
    if (!py) return unexpected(std::move(py).error());
    return PopupPosition{*px, *py, physical};
}

Expected<menu::Icon, std::string> make_icon(const IconValue& described,
                                            const bridge::ResourceTable& table) {
    // A native icon needs no lookup and returns at once. After this only the JSON alternative is
    // left, which is why std::get below can be used without a test.
    if (const auto* native = std::get_if<menu::NativeIcon>(&described)) return menu::Icon(*native);
    auto image = bridge::image_argument(std::get<json>(described), table);
    if (!image) return unexpected(std::string(no_icon_form_prefix) + image.error());
    return menu::Icon(std::move(*image));
}

}  // namespace halvenor::commands
