/*
 * Builds a fatal report as one string, writes it to standard error and, in fatal(), ends the
 * process. Formatting takes the thread's name and id as arguments, so its result depends on its
 * arguments alone; the writer looks both up for the calling thread.
 */
#include "bridge/support/fatal.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace halvenor {
namespace {

// The main thread is called "main" whatever the kernel calls it; other threads
// go by the name they were given when they were started.
std::string current_thread_name() {
    // On Linux the thread id equals the process id in the main thread only.
    if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) return "main";
    // Linux thread names take at most 16 bytes, the closing NUL included.
    char name[16] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') {
        return "<unnamed>";
    }
    return name;
}

}  // namespace

std::string format_fatal_report(std::string_view thread_name, long thread_id,
                                std::string_view message, const SourceLocation& where) {
    std::string report = "\n";
    report += "fatal error in thread '" + std::string(thread_name) + "' (os thread id " +
              std::to_string(thread_id) + ") at " + where.file_name() + ":" +
              std::to_string(where.line()) + ":\n";
    report += std::string(message) + "\n";
    report +=
        "hint: run the program under gdb (gdb -ex run --args halvenor-mobility-app) "
        "to obtain a backtrace\n";
    return report;
}

void write_fatal_report(std::string_view message, const SourceLocation& where) {
    const std::string report = format_fatal_report(
        current_thread_name(), static_cast<long>(syscall(SYS_gettid)), message, where);
    // One call holds the stream's lock for the whole report, so reports from two threads do not
    // mix.
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
}

void fatal(std::string_view message, const SourceLocation& where) {
    write_fatal_report(message, where);
    // _Exit runs no destructors or atexit handlers, so the exit does not wait for threads that are
    // still running.
    std::_Exit(fatal_exit_status);
}

}  // namespace halvenor
