#pragma once
// The error value that crosses module boundaries: a kind naming where it came
// from and a human-readable message. Fatal reports show both.

#include <string>
#include <utility>

namespace halvenor {

struct Error {
    std::string kind;
    std::string message;

    Error() = default;
    Error(std::string error_kind, std::string error_message)
        : kind(std::move(error_kind)), message(std::move(error_message)) {}

    // The diagnostic rendering: kind and details.
    std::string rendering() const { return kind + ": " + message; }
};

}  // namespace halvenor
