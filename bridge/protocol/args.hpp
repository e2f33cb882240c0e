#pragma once
// Argument extraction by key from a call's body, with the invalid-arguments
// texts the page receives.

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/protocol/call.hpp"
#include "bridge/support/expected.hpp"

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

// A required argument read by `decode` (JSON to Expected<T, text>): the
// decoder's refusal becomes the invalid-arguments text for the key.
template <class T, class Decode>
Expected<T, std::string> decoded_arg(std::string_view command, const CallRequest& request,
                                     std::string_view key, Decode&& decode) {
    auto value = required_arg_ref(command, request, key);
    if (!value) return unexpected(std::move(value).error());
    Expected<T, std::string> decoded = decode(**value);
    if (!decoded) return unexpected(invalid_args(key, command, decoded.error()));
    return decoded;
}

// The inner text for a number that is not an integer from `min` to `max`.
std::string integer_range_error(const nlohmann::json& value, std::string_view min,
                                std::string_view max);

// A JSON integer within T's range. The JSON reader alone would take true as 1,
// cut 1.5 to 1 and wrap -1 or 65537 around, so a number that is not exactly a
// T is refused here.
template <std::integral T>
    requires(!std::same_as<T, bool>)
Expected<T, std::string> integer_value(const nlohmann::json& value) {
    using limits = std::numeric_limits<T>;
    if (!value.is_number()) {
        return unexpected("[json.exception.type_error.302] type must be number, but is " +
                          std::string(value.type_name()));
    }
    bool fits = false;
    if (value.is_number_unsigned()) {
        fits = value.get<std::uint64_t>() <= static_cast<std::uint64_t>(limits::max());
    } else if (value.is_number_integer()) {
        const std::int64_t number = value.get<std::int64_t>();
        fits = number >= 0 ? static_cast<std::uint64_t>(number) <=
                                 static_cast<std::uint64_t>(limits::max())
                           : limits::is_signed &&
                                 number >= static_cast<std::int64_t>(limits::min());
    }
    if (!fits) {
        return unexpected(integer_range_error(value, std::to_string(limits::min()),
                                              std::to_string(limits::max())));
    }
    return value.get<T>();
}

template <class T>
inline constexpr bool is_integer_list = false;
template <std::integral T>
    requires(!std::same_as<T, bool>)
inline constexpr bool is_integer_list<std::vector<T>> = true;

// Converts an argument's value to T; a conversion failure carries the JSON
// reader's text inside the invalid-arguments text.
template <class T>
Expected<T, std::string> convert_arg(std::string_view command, std::string_view key,
                                     const nlohmann::json& value) {
    if constexpr (std::integral<T> && !std::same_as<T, bool>) {
        auto number = integer_value<T>(value);
        if (!number) return unexpected(invalid_args(key, command, number.error()));
        return *number;
    } else if constexpr (is_integer_list<T>) {
        // Each element as exactly as a single integer: the JSON reader would
        // convert 1e30 to an unsigned type with undefined behaviour.
        if (!value.is_array()) {
            return unexpected(invalid_args(
                key, command,
                "[json.exception.type_error.302] type must be array, but is " +
                    std::string(value.type_name())));
        }
        T list;
        list.reserve(value.size());
        for (const nlohmann::json& element : value) {
            auto number = integer_value<typename T::value_type>(element);
            if (!number) return unexpected(invalid_args(key, command, number.error()));
            list.push_back(*number);
        }
        return list;
    }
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
