#include "shell/window_label.hpp"

#include <glib.h>

namespace halvenor::shell {

bool is_valid_window_label(std::string_view label) {
    if (!g_utf8_validate(label.data(), static_cast<gssize>(label.size()), nullptr)) return false;
    const char* end = label.data() + label.size();
    for (const char* cursor = label.data(); cursor < end; cursor = g_utf8_next_char(cursor)) {
        const gunichar c = g_utf8_get_char(cursor);
        if (!g_unichar_isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
    }
    return true;
}

std::string label_taken_error(std::string_view label) {
    return "a window with label `" + std::string(label) + "` already exists";
}

}  // namespace halvenor::shell
