#pragma once
// Position lookups in the menu layer's name tables.

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace halvenor::bridge::menu {

// The position of `name` in `names`, or nullopt.
template <std::size_t N>
inline std::optional<std::size_t> index_of(const std::array<std::string_view, N>& names,
                                           std::string_view name) {
    const auto found = std::ranges::find(names, name);
    if (found == names.end()) return std::nullopt;
    return static_cast<std::size_t>(found - names.begin());
}

}  // namespace halvenor::bridge::menu
