/*
 * Turns a shortcut text such as "Ctrl+Shift+K" into modifier flags and a GDK key name. The text is
 * split at each plus sign, and the parts are lower-cased before any lookup, because the tables
 * hold lower-case spellings only. The last part must be a main key and those before it modifiers,
 * so one unknown part rejects the whole text.
 */
#include "bridge/menus/menu_accelerator.hpp"

#include <cctype>
#include <vector>

#include "bridge/support/text.hpp"

namespace halvenor::bridge::menu {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The inner cast matters: std::tolower is undefined for negative values other than EOF, and
    // non-ASCII bytes are negative where char is signed.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Sets the modifier a (lower-case) name stands for; false for any other name.
// "CmdOrCtrl" and its spellings are the control key on this platform.
bool apply_modifier(const std::string& name, Accelerator& accelerator) {
    // Flags are only set here, so a repeated modifier, as in "ctrl+control+k", is accepted and
    // counts once.
    if (name == "shift") {
        accelerator.shift = true;
    } else if (name == "control" || name == "ctrl" || name == "cmdorctrl" ||
               name == "commandorcontrol" || name == "cmdorcontrol" || name == "commandorctrl") {
        accelerator.control = true;
    } else if (name == "alt" || name == "option") {
        accelerator.alt = true;
    } else if (name == "super" || name == "meta" || name == "cmd" || name == "command") {
        accelerator.super = true;
    } else {
        return false;
    }
    return true;
}

// The GDK key name of a (lower-case) main key, or empty.
std::string key_name(const std::string& name) {
    if (name.size() == 1) {
        const char c = name[0];
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return name;
        static constexpr std::pair<char, std::string_view> punctuation[] = {
            {'=', "equal"},       {'-', "minus"},        {',', "comma"},     {'.', "period"},
            {'/', "slash"},       {'\\', "backslash"},   {';', "semicolon"}, {'\'', "apostrophe"},
            {'[', "bracketleft"}, {']', "bracketright"}, {'`', "grave"}};
        for (auto [symbol, key] : punctuation) {
            if (c == symbol) return std::string(key);
        }
        return {};
    }
    // A lone "f" has already returned as a letter, so a digit position exists here. The length
    // limit keeps the number to two digits: "f12" builds 1, then 12, and gives "F12", while "f0",
    // "f05" and "f25" are refused. No spelling in the table below is this short and starts with
    // "f", so the early returns hide none.
    if (name.size() <= 3 && name[0] == 'f') {
        int number = 0;
        for (std::size_t i = 1; i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9') return {};
            number = number * 10 + (name[i] - '0');
        }
        if (number >= 1 && number <= 24 && name[1] != '0') return "F" + std::to_string(number);
        return {};
    }
    static constexpr std::pair<std::string_view, std::string_view> named[] = {
        {"space", "space"},
        {"tab", "Tab"},
        {"enter", "Return"},
        {"return", "Return"},
        {"backspace", "BackSpace"},
        {"delete", "Delete"},
        {"del", "Delete"},
        {"escape", "Escape"},
        {"esc", "Escape"},
        {"insert", "Insert"},
        {"home", "Home"},
        {"end", "End"},
        {"pageup", "Page_Up"},
        {"pagedown", "Page_Down"},
        {"up", "Up"},
        {"down", "Down"},
        {"left", "Left"},
        {"right", "Right"},
        {"arrowup", "Up"},
        {"arrowdown", "Down"},
        {"arrowleft", "Left"},
        {"arrowright", "Right"},
        {"plus", "plus"},
        {"minus", "minus"},
        {"equal", "equal"},
        {"comma", "comma"},
        {"period", "period"},
        {"printscreen", "Print"},
        {"numlock", "Num_Lock"},
        {"scrolllock", "Scroll_Lock"},
        {"capslock", "Caps_Lock"},
    };
    for (auto [spelling, key] : named) {
        if (name == spelling) return std::string(key);
    }
    return {};
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        // After the last plus sign, npos as the length takes the rest of the text.
        const std::string_view part = text::trim_blanks(
            text.substr(start, plus == std::string_view::npos ? plus : plus - start));
        // "Ctrl++" ends here, since its second part is empty; the plus key has to be spelled
        // "plus".
        if (part.empty()) return std::nullopt;
        parts.push_back(lower(part));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    Accelerator accelerator;
    // Stops before the last part, so "k" alone needs no modifier and "shift" alone fails as a key.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (!apply_modifier(parts[i], accelerator)) return std::nullopt;
    }
    accelerator.key = key_name(parts.back());
    if (accelerator.key.empty()) return std::nullopt;
    return accelerator;
}

}  // namespace halvenor::bridge::menu
