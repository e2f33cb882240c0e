/*
 * Turns decoded item descriptions and the options of `new` into menu objects through the factory.
 * The recursion runs between `item` and `each`: a submenu is made first, then `each` calls `item`
 * for its children and appends the results. Icons are resolved against the caller's resource
 * table, while existing items and click channels go through the two callbacks given at
 * construction. Failures come back as finished texts: argument errors name the key they were read
 * from, and refusals of the menu layer pass through `menu_error`.
 */
#include "commands/menu_builder.hpp"

#include <utility>

#include "bridge/protocol/args.hpp"
#include "bridge/resources/image.hpp"
#include "commands/menu_family.hpp"

namespace halvenor::commands {

using menu::Kind;
using menu::ObjectRef;

// Absent text and text that does not parse end the same way, as no accelerator, so a bad shortcut
// does not make the item fail.
std::optional<menu::Accelerator> accelerator_of(const std::optional<std::string>& text) {
    return text ? menu::parse_accelerator(*text) : std::nullopt;
}

std::string menu_error(const Error& error) {
    return std::string(menu_error_prefix) + error.message;
}

// The factory and the call are kept by reference, so a builder must not outlive the call it was
// made for.
MenuBuilder::MenuBuilder(menu::Factory& factory, const bridge::Call& call,
                         std::shared_ptr<bridge::ResourceTable> table, Lookup lookup, Listen listen)
    : m_factory(factory),
      m_call(call),
      m_table(std::move(table)),
      m_lookup(std::move(lookup)),
      m_listen(std::move(listen)) {}

Expected<menu::Icon, std::string> MenuBuilder::icon_of(std::string_view key,
                                                       const IconValue& described) {
    auto icon = make_icon(described, *m_table);
    if (!icon) return unexpected(bridge::invalid_args(key, m_call.command, icon.error()));
    return icon;
}

Expected<std::shared_ptr<const bridge::Image>, std::string> MenuBuilder::about_icon(
    std::string_view key, const PredefinedChoice& described) {
    // A null pointer is a success here and means that no icon was described.
    if (!described.about_icon) return std::shared_ptr<const bridge::Image>();
    auto image = bridge::image_argument(*described.about_icon, *m_table);
    if (!image) return unexpected(bridge::invalid_args(key, m_call.command, image.error()));
    return image;
}

Expected<ObjectRef, std::string> MenuBuilder::predefined(std::string_view key,
                                                         const PredefinedChoice& described,
                                                         std::optional<std::string> text) {
    // The description is const, so its metadata is copied before the icon is put in. Without
    // metadata a described icon is not looked at.
    std::optional<menu::AboutMetadata> about = described.about;
    if (about) {
        auto icon = about_icon(key, described);
        if (!icon) return unexpected(std::move(icon).error());
        about->icon = std::move(*icon);
    }
    return m_factory.predefined(described.item, std::move(text), std::move(about));
}

Expected<ObjectRef, std::string> MenuBuilder::item(std::string_view key,
                                                   const ItemDescription& described) {
    if (const auto* existing = std::get_if<ExistingItem>(&described.form)) {
        // An object of kind menu is not accepted as an item, and it is refused before the table is
        // asked.
        if (existing->kind == Kind::menu) return unexpected(std::string(unexpected_kind_error));
        return m_lookup(existing->rid, existing->kind);
    }
    if (const auto* item = std::get_if<PredefinedItem>(&described.form)) {
        return predefined(key, item->predefined, item->text);
    }
    if (const auto* submenu = std::get_if<SubmenuItem>(&described.form)) {
        ObjectRef object =
            m_factory.submenu(submenu->id, submenu->text, submenu->enabled.value_or(true));
        // Children are appended before the submenu itself is returned, so a failing child at
        // whatever depth drops the half-filled submenu before it reaches its parent.
        auto filled = each(key, submenu->items, [&](const ObjectRef& child, std::size_t) {
            return object->append(child);
        });
        if (!filled) return unexpected(std::move(filled).error());
        return object;
    }
    // Set by each branch below, so that one handler step can serve the three forms that carry
    // common fields. Items of the other forms have returned by now.
    const ItemFields* fields = nullptr;
    ObjectRef object;
    if (const auto* check = std::get_if<CheckItem>(&described.form)) {
        fields = &check->fields;
        object =
            m_factory.check(fields->id, fields->text, check->checked,
                            fields->enabled.value_or(true), accelerator_of(fields->accelerator));
    } else if (const auto* icon_item = std::get_if<IconItem>(&described.form)) {
        fields = &icon_item->fields;
        auto made = icon_of(key, icon_item->icon);
        if (!made) return unexpected(std::move(made).error());
        object =
            m_factory.icon(fields->id, fields->text, std::move(*made),
                           fields->enabled.value_or(true), accelerator_of(fields->accelerator));
    } else {
        fields = &std::get<PlainItem>(described.form).fields;
        object = m_factory.item(fields->id, fields->text, fields->enabled.value_or(true),
                                accelerator_of(fields->accelerator));
    }
    // The click channel is registered once the object exists, but before the caller places it.
    if (fields->handler) {
        if (auto listened = m_listen(object, *fields->handler); !listened) {
            return unexpected(std::move(listened).error());
        }
    }
    return object;
}

Expected<ObjectRef, std::string> MenuBuilder::for_new(Kind kind, NewMenuOptions& options) {
    const bool enabled = options.enabled.value_or(true);
    std::string text = options.text.value_or(std::string());
    switch (kind) {
        case Kind::menu:
        case Kind::submenu: {
            ObjectRef object;
            // A menu takes only the id; text, icon and enabled state in the options are ignored
            // for it.
            if (kind == Kind::menu) {
                object = m_factory.menu(options.id);
            } else {
                std::optional<menu::Icon> icon;
                if (options.icon) {
                    auto made = icon_of(menu_options_key, *options.icon);
                    if (!made) return unexpected(std::move(made).error());
                    icon = std::move(*made);
                }
                object = m_factory.submenu(options.id, std::move(text), enabled, std::move(icon));
            }
            if (options.items) {
                auto filled = each(
                    menu_options_key, *options.items,
                    [&](const ObjectRef& child, std::size_t) { return object->append(child); });
                if (!filled) return unexpected(std::move(filled).error());
            }
            return object;
        }
        case Kind::item:
            return m_factory.item(options.id, std::move(text), enabled,
                                  accelerator_of(options.accelerator));
        case Kind::check:
            return m_factory.check(options.id, std::move(text), options.checked.value_or(false),
                                   enabled, accelerator_of(options.accelerator));
        case Kind::icon: {
            // An icon item cannot be made without an icon, so this one stays when the options give
            // none.
            menu::Icon icon = menu::native_icon_from_name("User").value();
            if (options.icon) {
                auto made = icon_of(menu_options_key, *options.icon);
                if (!made) return unexpected(std::move(made).error());
                icon = std::move(*made);
            }
            return m_factory.icon(options.id, std::move(text), std::move(icon), enabled,
                                  accelerator_of(options.accelerator));
        }
        case Kind::predefined:
            if (!options.item) return unexpected(std::string(predefined_needs_item_error));
            // The text goes on as an optional, so that missing text stays distinct from empty
            // text.
            return predefined(menu_options_key, *options.item, options.text);
    }
    // Reached only by a kind value that no case names, since each case returns.
    return unexpected(std::string(unexpected_kind_error));
}

}  // namespace halvenor::commands
