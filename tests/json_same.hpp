#pragma once
// Whether two JSON values are the same value of the same kinds all the way
// down: nlohmann's == takes the unsigned 1 and the signed 1 as equal, and
// dump() writes them alike, but the readers of call arguments do not.

#include <nlohmann/json.hpp>

namespace halvenor::test_support {

inline bool same_json(const nlohmann::json& a, const nlohmann::json& b) {
    if (a.type() != b.type() || a.size() != b.size()) return false;
    if (a.is_array()) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same_json(a[i], b[i])) return false;
        }
        return true;
    }
    if (a.is_object()) {
        for (auto left = a.begin(), right = b.begin(); left != a.end(); ++left, ++right) {
            if (left.key() != right.key() || !same_json(*left, *right)) return false;
        }
        return true;
    }
    return a == b;
}

}  // namespace halvenor::test_support
