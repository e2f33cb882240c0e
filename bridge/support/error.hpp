#pragma once
// The error value that crosses module boundaries: a kind naming where it came
// from and a human-readable message. Fatal reports show both.

#include <exception>
#include <new>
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

// What an exception says of itself, for an error text.
inline std::string describe_exception(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "an unknown exception";
    }
}

}  // namespace halvenor
