#pragma once
// Argument extraction by key from a call's body, with the invalid-arguments
// texts the page receives.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/call.hpp"
#include "bridge/expected.hpp"

namespace halvenor::bridge {

// "invalid args `KEY` for command `COMMAND`: INNER"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view inner);

// The raw JSON value of an argument. A required argument must be present; an
// optional one that is missing or null comes back as nullopt. Errors are the
// full invalid-arguments text.
Expected<nlohmann::json, std::string> required_arg(std::string_view command,
                                                   const CallRequest& request,
                                                   std::string_view key);
Expected<std::optional<nlohmann::json>, std::string> optional_arg(std::string_view command,
                                                                  const CallRequest& request,
                                                                  std::string_view key);

// The same, pointing into the call's body instead of copying the value (for
// arguments that may be large or deeply nested). Null means absent.
Expected<const nlohmann::json*, std::string> required_arg_ref(std::string_view command,
                                                              const CallRequest& request,
                                                              std::string_view key);
Expected<const nlohmann::json*, std::string> optional_arg_ref(std::string_view command,
                                                              const CallRequest& request,
                                                              std::string_view key);

// Converts an argument's value to T; a conversion failure carries the JSON
// reader's text inside the invalid-arguments text.
template <class T>
Expected<T, std::string> convert_arg(std::string_view command, std::string_view key,
                                     const nlohmann::json& value) {
    try {
        return value.get<T>();
    } catch (const nlohmann::json::exception& error) {
        return unexpected(invalid_args(key, command, error.what()));
    }
}

template <class T>
Expected<T, std::string> arg(std::string_view command, const CallRequest& request,
                             std::string_view key) {
    auto value = required_arg(command, request, key);
    if (!value) return unexpected(std::move(value).error());
    return convert_arg<T>(command, key, *value);
}

template <class T>
Expected<std::optional<T>, std::string> optional(std::string_view command,
                                                 const CallRequest& request, std::string_view key) {
    auto value = optional_arg(command, request, key);
    if (!value) return unexpected(std::move(value).error());
    if (!*value) return std::optional<T>{};
    auto converted = convert_arg<T>(command, key, **value);
    if (!converted) return unexpected(std::move(converted).error());
    return std::optional<T>(std::move(*converted));
}

}  // namespace halvenor::bridge
