#pragma once
// Keyboard shortcuts of menu items, parsed from the page's text form.
#include <optional>
#include <string>
#include <string_view>

namespace halvenor::bridge::menu {

// A keyboard shortcut: modifiers and one main key, the key named as GDK names
// its key values ("k", "F5", "Page_Up", "plus").
struct Accelerator {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool super = false;
    std::string key;
    friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Parses the "Shift + Alt + K" form: modifiers first, then one main key,
// joined by "+" with optional blanks; names are case-insensitive. Anything
// else (no key, two keys, an unknown name, an empty part) is nullopt.
std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace halvenor::bridge::menu
