/*
 * Finds a call's arguments by key and words the errors for those that cannot be had. The two ref
 * functions share one lookup, which separates an error from an absent key, and each then decides
 * what absence means. The copying functions build on the ref ones, so both forms accept and refuse
 * the same calls.
 */
#include "bridge/protocol/args.hpp"

namespace halvenor::bridge {
namespace {

// Gives three outcomes: an error, a null pointer for an absent key, or a pointer into the
// request's body, which holds only while that body lives unchanged.
Expected<const nlohmann::json*, std::string> lookup(std::string_view command,
                                                    const CallRequest& request,
                                                    std::string_view key) {
    if (key.empty()) {
        return unexpected(invalid_args(key, command,
                                       "command " + std::string(command) +
                                           " has an argument with no name with a non-optional value"));
    }
    // Must come before the std::get below, which throws when the body holds bytes.
    if (request.has_bytes_body()) {
        return unexpected(invalid_args(key, command,
                                       "command " + std::string(command) + " expected a value for key " +
                                           std::string(key) + " but the IPC call used a bytes payload"));
    }
    const auto& body = std::get<nlohmann::json>(request.body);
    // A body such as an array or a number has no keys, so each key counts as absent rather than as
    // an error here.
    if (!body.is_object()) return static_cast<const nlohmann::json*>(nullptr);
    auto found = body.find(std::string(key));
    return found == body.end() ? nullptr : &*found;
}

}  // namespace

std::string integer_range_error(const nlohmann::json& value, std::string_view min,
                                std::string_view max) {
    // For 300 read as an 8-bit unsigned integer: "invalid value: 300, expected an integer from 0
    // to 255".
    return "invalid value: " + value.dump() + ", expected an integer from " + std::string(min) +
           " to " + std::string(max);
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view inner) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(inner);
}

Expected<const nlohmann::json*, std::string> required_arg_ref(std::string_view command,
                                                              const CallRequest& request,
                                                              std::string_view key) {
    auto found = lookup(command, request, key);
    if (!found) return unexpected(std::move(found).error());
    // Tests the pointer, not the value: a key that is present with JSON null passes and is left to
    // the caller's conversion.
    if (!*found) {
        return unexpected(invalid_args(
            key, command, "command " + std::string(command) + " missing required key " + std::string(key)));
    }
    return *found;
}

Expected<const nlohmann::json*, std::string> optional_arg_ref(std::string_view command,
                                                              const CallRequest& request,
                                                              std::string_view key) {
    // Bytes bodies fail optional arguments too; an unnamed optional one is fine.
    if (key.empty()) return static_cast<const nlohmann::json*>(nullptr);
    auto found = lookup(command, request, key);
    if (!found) return unexpected(std::move(found).error());
    // The pointer is tested first, since an absent key leaves nothing to ask is_null() of.
    if (!*found || (*found)->is_null()) return static_cast<const nlohmann::json*>(nullptr);
    return *found;
}

Expected<nlohmann::json, std::string> required_arg(std::string_view command,
                                                   const CallRequest& request,
                                                   std::string_view key) {
    auto found = required_arg_ref(command, request, key);
    if (!found) return unexpected(std::move(found).error());
    // The first star opens the Expected, the second follows the pointer, which is not null once
    // required_arg_ref succeeds; the value is copied out.
    return **found;
}

Expected<std::optional<nlohmann::json>, std::string> optional_arg(std::string_view command,
                                                                  const CallRequest& request,
                                                                  std::string_view key) {
    auto found = optional_arg_ref(command, request, key);
    if (!found) return unexpected(std::move(found).error());
    if (!*found) return std::optional<nlohmann::json>{};
    return std::optional<nlohmann::json>(**found);
}

}  // namespace halvenor::bridge
