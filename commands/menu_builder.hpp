#pragma once
// Menu objects made from what a call describes: the items of `append`,
// `prepend` and `insert` and the options of `new`, with their icons,
// predefined items and click channels.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/menus/menu_model.hpp"
#include "bridge/protocol/family.hpp"
#include "bridge/resources/resources.hpp"
#include "bridge/support/error.hpp"
#include "bridge/support/expected.hpp"
#include "commands/menu_items.hpp"

namespace halvenor::commands {

// The argument of `new` that holds the new object's options.
inline constexpr std::string_view menu_options_key = "options";

// A refusal of the menu layer as the page sees it: "menu error: <text>".
std::string menu_error(const Error& error);

// The shortcut a page's accelerator text names; none for a text that names
// none.
std::optional<bridge::menu::Accelerator> accelerator_of(const std::optional<std::string>& text);

class MenuBuilder {
  public:
    // An object of the caller's table, by resource id and kind.
    using Lookup = std::function<Expected<bridge::menu::ObjectRef, std::string>(
        bridge::ResourceId, bridge::menu::Kind)>;
    // Sends an object's clicks to a page channel of the caller's document.
    using Listen =
        std::function<Expected<void, std::string>(const bridge::menu::ObjectRef&, std::uint32_t)>;

    MenuBuilder(bridge::menu::Factory& factory, const bridge::Call& call,
                std::shared_ptr<bridge::ResourceTable> table, Lookup lookup, Listen listen);

    // The object an item description, read from the argument `key`, stands
    // for: an existing one from the table or a new one.
    Expected<bridge::menu::ObjectRef, std::string> item(std::string_view key,
                                                        const ItemDescription& described);

    // Makes the objects of `items`, read from the argument `key`, and hands
    // each to `place`; the first failure stops, and what was placed before it
    // stays.
    template <class Place>
    Expected<void, std::string> each(std::string_view key,
                                     const std::vector<ItemDescription>& items, Place place) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            auto object = item(key, items[i]);
            if (!object) return unexpected(std::move(object).error());
            if (auto placed = place(*object, i); !placed)
                return unexpected(menu_error(placed.error()));
        }
        return {};
    }

    // The object `new` makes for a kind from its options.
    Expected<bridge::menu::ObjectRef, std::string> for_new(bridge::menu::Kind kind,
                                                           NewMenuOptions& options);

    // The picture of an icon value read from the argument `key`: a value that
    // makes none is refused as that argument.
    Expected<bridge::menu::Icon, std::string> icon_of(std::string_view key,
                                                      const IconValue& described);

  private:
    Expected<std::shared_ptr<const bridge::Image>, std::string> about_icon(
        std::string_view key, const PredefinedChoice& described);
    Expected<bridge::menu::ObjectRef, std::string> predefined(std::string_view key,
                                                              const PredefinedChoice& described,
                                                              std::optional<std::string> text);

    bridge::menu::Factory& m_factory;
    const bridge::Call& m_call;
    std::shared_ptr<bridge::ResourceTable> m_table;
    Lookup m_lookup;
    Listen m_listen;
};

}  // namespace halvenor::commands
