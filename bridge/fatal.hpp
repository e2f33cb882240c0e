#pragma once
// Fatal-error reports. A fatal error writes an empty line, a header naming the
// thread, its operating-system thread id and the source location, the message
// line and a hint line to standard error, then ends the process with status 101.

#include <source_location>
#include <string>
#include <string_view>

namespace halvenor {

inline constexpr int fatal_exit_status = 101;

// The report as it is written (used by tests and by fatal()).
std::string format_fatal_report(std::string_view thread_name, long thread_id,
                                std::string_view message, const std::source_location& where);

// Writes the report for the calling thread without exiting.
void write_fatal_report(std::string_view message,
                        const std::source_location& where = std::source_location::current());

[[noreturn]] void fatal(std::string_view message,
                        const std::source_location& where = std::source_location::current());

}  // namespace halvenor
