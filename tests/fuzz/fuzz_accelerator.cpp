// The accelerator parser: any text either gives no shortcut or one with a
// main key GDK can name, and adding a modifier in front (in any case, with
// any blanks) gives the same shortcut with that modifier set.

#include <algorithm>
#include <string>

#include "bridge/menus/menu_model.hpp"
#include "fuzz_support.hpp"

using namespace halvenor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::string text(input.rest());

    const auto parsed = bridge::menu::parse_accelerator(text);
    if (!parsed) return 0;

    const std::string& key = parsed->key;
    FUZZ_CHECK(!key.empty());
    FUZZ_CHECK(std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    }));

    struct Prefix {
        const char* text;
        bool bridge::menu::Accelerator::*flag;
    };
    const Prefix prefixes[] = {{"SHIFT + ", &bridge::menu::Accelerator::shift},
                               {"ctrl+", &bridge::menu::Accelerator::control},
                               {"\tOption\t+", &bridge::menu::Accelerator::alt},
                               {"Super+ ", &bridge::menu::Accelerator::super}};
    for (const auto& prefix : prefixes) {
        const auto again = bridge::menu::parse_accelerator(prefix.text + text);
        FUZZ_CHECK(again.has_value());
        auto expected = *parsed;
        expected.*prefix.flag = true;
        FUZZ_CHECK(*again == expected);
    }
    return 0;
}
