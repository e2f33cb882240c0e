/*
 * Checks whether a text may serve as a label and words the error for a duplicate.
 */
#include "shell/window_label.hpp"

#include "bridge/support/text.hpp"

namespace halvenor::shell {

bool is_valid_window_label(std::string_view label) { return text::is_name_text(label); }

std::string label_taken_error(std::string_view label) {
    return "a window with label `" + std::string(label) + "` already exists";
}

}  // namespace halvenor::shell
