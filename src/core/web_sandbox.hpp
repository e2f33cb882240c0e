#pragma once
// Whether WebKit's web-process sandbox can be made on this machine. WebKit
// confines each web process with bubblewrap (namespaces of its own, a root
// that holds only what the process needs) and gives it the session bus
// through xdg-dbus-proxy, but checks neither before it starts one: where
// bubblewrap cannot create user namespaces (an AppArmor policy that
// restricts them, a kernel that has them off) a sandboxed program aborts at
// its first web process. So the client tries bubblewrap itself first, with
// the namespaces WebKit asks for, and turns the sandbox on only when that
// works; otherwise it runs its web content unconfined and says so once.

#include <chrono>
#include <string>

namespace halvenor::config {

// The programs WebKit's sandbox runs (where Debian's WebKitGTK looks for them).
struct SandboxPrograms {
    std::string bubblewrap = "/usr/bin/bwrap";
    std::string dbus_proxy = "/usr/bin/xdg-dbus-proxy";
};

// Long enough for a loaded machine to start a process; a bubblewrap that
// hangs longer than this counts as unusable.
inline constexpr std::chrono::milliseconds sandbox_probe_timeout{3000};

struct SandboxProbe {
    bool usable = false;
    // Why not, in a few words (empty when usable).
    std::string reason;
};

// Runs bubblewrap once with a user, PID, IPC, UTS and network namespace of
// its own around /bin/true and checks that the D-Bus proxy is there.
SandboxProbe probe_web_sandbox(const SandboxPrograms& programs = {},
                               std::chrono::milliseconds timeout = sandbox_probe_timeout);

// The one line written to standard error when the sandbox is off: what, why,
// and what to do about it.
std::string sandbox_off_line(const SandboxProbe& probe);

}  // namespace halvenor::config
