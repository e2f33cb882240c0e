#pragma once
// The exception barrier at every place where GLib, GTK or WebKit calls into
// the shell. An exception must never unwind through C frames: what is
// thrown while a page's call is being handled is answered as that call's
// failure further in, so whatever reaches a barrier belongs to no call and
// ends the process with the fatal report instead of std::terminate.

#include <exception>
#include <string>
#include <utility>

#include "bridge/support/error.hpp"
#include "bridge/support/fatal.hpp"

namespace halvenor::shell {

// The fatal report for the exception being handled.
[[noreturn]] inline void fatal_uncaught(const char* where) {
    fatal(std::string("an exception escaped ") + where + ": " +
          describe_exception(std::current_exception()));
}

// Runs `body` for a callback; an exception ends the process with the report.
template <class Body>
decltype(auto) barrier(const char* where, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        fatal_uncaught(where);
    }
}

template <auto Callback>
struct Guarded;

template <class Result, class... Args, Result (*Callback)(Args...)>
struct Guarded<Callback> {
    static Result call(Args... args) noexcept {
        return barrier("a GLib callback", [&]() -> Result { return Callback(args...); });
    }
};

// A C callback that runs `Callback` behind the barrier, for G_CALLBACK and
// the GLib source functions: G_CALLBACK(guarded<&Window::on_destroy>).
template <auto Callback>
inline constexpr auto guarded = &Guarded<Callback>::call;

}  // namespace halvenor::shell
