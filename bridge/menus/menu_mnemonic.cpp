/*
 * Rewrites a label in one pass over its bytes; UTF-8 text stays intact because both markers are
 * ASCII.
 */
#include "bridge/menus/menu_mnemonic.hpp"

namespace halvenor::bridge::menu {

std::string to_mnemonic(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            // Skipping the second "&" keeps it from becoming a mnemonic: "A&&B_&C" gives
            // "A&B___C".
            if (i + 1 < text.size() && text[i + 1] == '&') {
                out.push_back('&');
                ++i;
            } else {
                out.push_back('_');
            }
        } else if (text[i] == '_') {
            out += "__";
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace halvenor::bridge::menu
