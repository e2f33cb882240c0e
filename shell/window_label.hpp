#pragma once
// Window labels: the short names of windows and web views.

#include <string>
#include <string_view>

namespace halvenor::shell {

inline constexpr std::string_view bad_label_error =
    "Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.";

// True when every character is alphanumeric (in the Unicode sense) or one of - / : _.
bool is_valid_window_label(std::string_view label);

// "a window with label `LABEL` already exists"
std::string label_taken_error(std::string_view label);

}  // namespace halvenor::shell
