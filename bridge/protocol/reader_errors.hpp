#pragma once
// The texts a JSON argument reader fails with, worded as pages see them:
// "missing field `name`", "invalid type: string, expected u32",
// "invalid type: null for field `callback`, expected u32".

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace halvenor::bridge {

inline std::string missing_field(std::string_view field) {
    return "missing field `" + std::string(field) + "`";
}

inline std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
    return "invalid type: " + std::string(value.type_name()) + ", expected " +
           std::string(expected);
}

inline std::string invalid_field_type(std::string_view field, const nlohmann::json& value,
                                      std::string_view expected) {
    return "invalid type: " + std::string(value.type_name()) + " for field `" + std::string(field) +
           "`, expected " + std::string(expected);
}

}  // namespace halvenor::bridge
