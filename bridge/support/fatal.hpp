#pragma once
// Fatal-error reports. A fatal error writes an empty line, a header naming the
// thread, its operating-system thread id and the source location, the message
// line and a hint line to standard error, then ends the process with status 101.

#include <string>
#include <string_view>
#include <version>

#ifdef __cpp_lib_source_location
#include <source_location>
#endif

namespace halvenor {

#ifdef __cpp_lib_source_location
using SourceLocation = std::source_location;
#else
// Where a call was made, for compilers whose library lacks
// std::source_location (clang 14 with this system's libstdc++): the same
// builtins that std::source_location is made of.
class SourceLocation {
  public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            unsigned line = __builtin_LINE()) noexcept {
        SourceLocation where;
        where.m_file = file;
        where.m_line = line;
        return where;
    }
    constexpr const char* file_name() const noexcept { return m_file; }
    constexpr unsigned line() const noexcept { return m_line; }

  private:
    const char* m_file = "";
    unsigned m_line = 0;
};
#endif

inline constexpr int fatal_exit_status = 101;

// The report as it is written (used by tests and by fatal()).
std::string format_fatal_report(std::string_view thread_name, long thread_id,
                                std::string_view message, const SourceLocation& where);

// Writes the report for the calling thread without exiting.
void write_fatal_report(std::string_view message,
                        const SourceLocation& where = SourceLocation::current());

[[noreturn]] void fatal(std::string_view message,
                        const SourceLocation& where = SourceLocation::current());

}  // namespace halvenor
