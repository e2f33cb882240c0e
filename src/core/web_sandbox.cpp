/*
 * Starts bubblewrap once as a child process and turns the outcome into a yes or a short reason.
 * The probe first checks that both programs can be executed, then spawns the child with its
 * standard error on a pipe and alternates between draining that pipe and polling for the exit
 * until a deadline. Exit status 0 means usable; otherwise the reason comes from the first line of
 * error output or, without one, from the status or signal. sandbox_off_line builds the user's
 * message around that reason.
 */
#include "src/core/web_sandbox.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program; it is used to give the child the caller's own
// environment.
extern char** environ;

namespace halvenor::config {
namespace {

// The first line of what the program wrote to standard error, at most this
// long.
constexpr std::size_t reason_limit = 200;

std::string first_line(std::string text) {
    if (auto end = text.find('\n'); end != std::string::npos) text.resize(end);
    if (text.size() > reason_limit) text.resize(reason_limit);
    return text;
}

bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// Reads what is there without blocking.
void drain(int fd, std::string& into) {
    std::array<char, 512> buffer;
    // The size is tested before each read, so the text can reach at most 4095 + 512 = 4607 bytes.
    while (into.size() < 4096) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        // Zero is the end of the output; a negative result includes a pipe that is merely empty
        // for now, which a later call reads again.
        if (got <= 0) return;
        into.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

}  // namespace

SandboxProbe probe_web_sandbox(const SandboxPrograms& programs, std::chrono::milliseconds timeout) {
    if (!executable(programs.bubblewrap)) {
        return {false, programs.bubblewrap + " (bubblewrap) is missing"};
    }
    if (!executable(programs.dbus_proxy)) {
        return {false, programs.dbus_proxy + " (xdg-dbus-proxy) is missing"};
    }
    std::array<int, 2> pipe{};
    // O_NONBLOCK lets drain return while the child runs without writing. O_CLOEXEC keeps both ends
    // from leaking into started programs; the dup2 copy on standard error does not inherit that
    // flag.
    if (::pipe2(pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        return {false, std::string("no pipe for bubblewrap: ") + std::strerror(errno)};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
    // The namespaces of a web process's sandbox, around a program that does
    // nothing; the file system is the system's own, read-only.
    std::vector<std::string> arguments = {programs.bubblewrap,
                                          "--die-with-parent",
                                          "--unshare-user",
                                          "--unshare-pid",
                                          "--unshare-ipc",
                                          "--unshare-uts",
                                          "--unshare-net",
                                          "--unshare-cgroup-try",
                                          "--ro-bind",
                                          "/",
                                          "/",
                                          "--proc",
                                          "/proc",
                                          "--dev",
                                          "/dev",
                                          "--",
                                          "/bin/true"};
    // The pointers lead into the strings of `arguments`, so that vector must stay unchanged until
    // the spawn returns. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    // posix_spawn returns the error number itself, so the message uses `spawned` and not errno.
    if (spawned != 0) {
        ::close(pipe[0]);
        return {false, "bubblewrap could not be started: " + std::string(std::strerror(spawned))};
    }

    std::string output;
    int status = 0;
    // A steady clock keeps the limit right when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::microseconds(100);
    while (true) {
        drain(pipe[0], output);
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            ::close(pipe[0]);
            return {false,
                    std::string("bubblewrap could not be waited for: ") + std::strerror(errno)};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            // The killed child is still waited for, so that no zombie process stays behind; a wait
            // interrupted by a signal is repeated.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            ::close(pipe[0]);
            return {false,
                    "bubblewrap did not finish within " + std::to_string(timeout.count()) + " ms"};
        }
        std::this_thread::sleep_for(pause);
        // The pause doubles from 100 microseconds up to 5 ms: a quick exit is noticed quickly, and
        // a slow one costs few wake-ups.
        pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
    // Fetches what the child wrote between the last drain and its exit.
    drain(pipe[0], output);
    ::close(pipe[0]);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {true, {}};
    std::string why = first_line(output);
    // A silent failure still gets a reason, for example "exit status 1" or "signal 9".
    if (why.empty()) {
        why = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                : "signal " + std::to_string(WTERMSIG(status));
    }
    return {false, "bubblewrap cannot create the sandbox's namespaces (" + why + ")"};
}

std::string sandbox_off_line(const SandboxProbe& probe) {
    return "halvenor-mobility-app: web content runs without its sandbox: " + probe.reason +
           ". Install the bubblewrap and xdg-dbus-proxy packages and allow this program "
           "unprivileged user namespaces (the Debian package's AppArmor profile does where "
           "AppArmor restricts them).";
}

}  // namespace halvenor::config
