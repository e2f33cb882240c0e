// Menu item descriptions as a page writes them: one JSON text read as an
// `items` list, as the options of `new`, as an icon, as a predefined item and
// as a context-menu position. Each either decodes or gives a refusal text;
// decoded lists never nest deeper than the bound, and an icon that is not a
// native name is refused with the icon forms named.

#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "bridge/menus/menu_model.hpp"
#include "bridge/protocol/call_reader.hpp"
#include "bridge/resources/resources.hpp"
#include "commands/menu_items.hpp"
#include "fuzz_support.hpp"

using namespace halvenor;
namespace menu = bridge::menu;

namespace {

std::size_t depth_of(const std::vector<commands::ItemDescription>& items) {
    std::size_t deepest = 0;
    for (const auto& item : items) {
        if (const auto* submenu = std::get_if<commands::SubmenuItem>(&item.form)) {
            deepest = std::max(deepest, 1 + depth_of(submenu->items));
        }
    }
    return deepest;
}

void check_fields(const commands::ItemFields& fields) {
    (void)menu::to_mnemonic(fields.text);
    if (fields.accelerator) (void)menu::parse_accelerator(*fields.accelerator);
}

void check_icon(const commands::IconValue& icon, const bridge::ResourceTable& table) {
    auto made = commands::make_icon(icon, table);
    if (std::holds_alternative<menu::NativeIcon>(icon)) {
        FUZZ_CHECK(made.has_value());
    } else if (!made) {
        FUZZ_CHECK(made.error().starts_with(commands::no_icon_form_prefix));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    auto value = bridge::parse_page_json(input.rest());
    if (!value) return 0;

    bridge::ResourceTable table;

    if (auto items = commands::decode_items(*value)) {
        FUZZ_CHECK(depth_of(*items) <= commands::max_item_depth);
        for (const auto& item : *items) {
            if (const auto* plain = std::get_if<commands::PlainItem>(&item.form)) {
                check_fields(plain->fields);
            } else if (const auto* check = std::get_if<commands::CheckItem>(&item.form)) {
                check_fields(check->fields);
            } else if (const auto* icon = std::get_if<commands::IconItem>(&item.form)) {
                check_fields(icon->fields);
                check_icon(icon->icon, table);
            } else if (const auto* predefined = std::get_if<commands::PredefinedItem>(&item.form)) {
                const auto& about = predefined->predefined.about;
                (void)menu::standard_label(predefined->predefined.item, about ? &*about : nullptr);
            }
        }
    } else {
        FUZZ_CHECK(!items.error().empty());
    }

    if (auto options = commands::decode_new_options(*value)) {
        if (options->icon) check_icon(*options->icon, table);
        if (options->items) FUZZ_CHECK(depth_of(*options->items) < commands::max_item_depth + 1);
        if (options->accelerator) (void)menu::parse_accelerator(*options->accelerator);
    }
    if (auto icon = commands::decode_icon(*value)) check_icon(*icon, table);
    (void)commands::decode_predefined(*value);
    (void)commands::decode_kind(*value);
    (void)commands::decode_position(*value);
    return 0;
}
