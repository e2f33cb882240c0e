#pragma once
// GTK keeps window and monitor geometry in logical pixels; the page is given
// physical ones. One rule serves the window events and the window queries:
// logical times the integer scale factor (never below 1), rounded to the
// nearest integer and clamped to the range of the type the page receives.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace halvenor::bridge {

template <class Int>
Int to_physical(double logical, int scale_factor) {
    const double value = std::round(logical * std::max(1, scale_factor));
    constexpr double low = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double high = static_cast<double>(std::numeric_limits<Int>::max());
    return static_cast<Int>(std::clamp(value, low, high));
}

// Widths and heights: unsigned 32-bit.
inline std::uint32_t physical_length(double logical, int scale_factor) {
    return to_physical<std::uint32_t>(logical, scale_factor);
}

// Positions: signed 32-bit.
inline std::int32_t physical_coordinate(double logical, int scale_factor) {
    return to_physical<std::int32_t>(logical, scale_factor);
}

}  // namespace halvenor::bridge
