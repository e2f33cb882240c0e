/*
 * Checks how the web sandbox probe judges a machine, by giving it small shell scripts in place of
 * bubblewrap and the D-Bus proxy. The fixture keeps the scripts in a fresh temporary directory
 * that is removed after each test, and the body of a script decides the outcome: success, failure
 * with or without a message, death by signal, or a hang. The tests compare the probe's verdict and
 * the exact wording of its reason. The last test covers the warning line built from such a reason.
 */
#include "src/core/web_sandbox.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace halvenor::config {
namespace {

namespace fs = std::filesystem;

// Stand-ins for bubblewrap and the D-Bus proxy in a directory of their own.
class SandboxProbeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/halvenor-sandbox-probe-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string program(const std::string& name, const std::string& body) {
        const fs::path path = m_dir / name;
        // The temporary stream closes at the end of this statement. The script must be complete
        // and no longer open for writing before it is run, or Linux refuses to execute it.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }

    SandboxPrograms programs(const std::string& bubblewrap_body) {
        return {program("bwrap", bubblewrap_body), program("xdg-dbus-proxy", "exit 0")};
    }

    fs::path m_dir;
};

TEST_F(SandboxProbeTest, UsableOnlyWhenBubblewrapMakesItsNamespacesAndTheProxyIsThere) {
    // What bubblewrap is asked for: the namespaces of a web process.
    const std::string arguments = (m_dir / "arguments").string();
    const auto works = probe_web_sandbox(programs("echo \"$@\" > " + arguments + "; exit 0"));
    EXPECT_TRUE(works.usable);
    EXPECT_EQ(works.reason, "");
    std::string asked;
    std::getline(std::ifstream(arguments), asked);
    for (const char* option : {"--unshare-user", "--unshare-pid", "--unshare-ipc", "--unshare-uts",
                               "--unshare-net", "--die-with-parent"}) {
        EXPECT_NE(asked.find(option), std::string::npos) << option << " in " << asked;
    }

    struct Case {
        const char* name;
        std::string bubblewrap;
        std::string reason;
    };
    const Case cases[] = {
        {"user namespaces refused",
         "echo 'bwrap: setting up uid map: Permission denied' >&2; echo more >&2; exit 1",
         "bubblewrap cannot create the sandbox's namespaces (bwrap: setting up uid map: "
         "Permission denied)"},
        {"silent failure", "exit 3",
         "bubblewrap cannot create the sandbox's namespaces (exit status 3)"},
        {"killed", "kill -9 $$", "bubblewrap cannot create the sandbox's namespaces (signal 9)"},
    };
    for (const Case& c : cases) {
        // Only the first line of the error output is quoted, so "more" must not show up. With no
        // output, the exit status or the signal number takes its place.
        EXPECT_EQ(probe_web_sandbox(programs(c.bubblewrap)).reason, c.reason) << c.name;
        EXPECT_FALSE(probe_web_sandbox(programs(c.bubblewrap)).usable) << c.name;
    }
}

TEST_F(SandboxProbeTest, MissingProgramsAndAHangingBubblewrapAreNotUsable) {
    SandboxPrograms missing = programs("exit 0");
    missing.bubblewrap = (m_dir / "nowhere").string();
    EXPECT_EQ(probe_web_sandbox(missing).reason, missing.bubblewrap + " (bubblewrap) is missing");
    missing = programs("exit 0");
    missing.dbus_proxy = (m_dir / "nowhere").string();
    EXPECT_EQ(probe_web_sandbox(missing).reason,
              missing.dbus_proxy + " (xdg-dbus-proxy) is missing");

    // A bubblewrap that never finishes is given up on, and killed.
    const std::string pid_file = (m_dir / "pid").string();
    const auto start = std::chrono::steady_clock::now();
    // exec keeps the shell's process id for sleep, so the id in the file is that of the process to
    // be killed.
    const auto hung = probe_web_sandbox(programs("echo $$ > " + pid_file + "; exec sleep 30"),
                                        std::chrono::milliseconds(300));
    // Below the script's 30 seconds, so passing means the probe did not wait for sleep to end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_FALSE(hung.usable);
    EXPECT_EQ(hung.reason, "bubblewrap did not finish within 300 ms");
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    // Process id 0 would address the test's own process group, and the check below would mean
    // nothing.
    ASSERT_GT(pid, 0);
    // Signal 0 only tests for existence, and an unreaped zombie would still be found.
    EXPECT_NE(::kill(pid, 0), 0);  // gone, and reaped
}

TEST(SandboxProbe, TheLineSaysWhatWhyAndWhatToDo) {
    EXPECT_EQ(sandbox_off_line({false, "/usr/bin/bwrap (bubblewrap) is missing"}),
              "halvenor-mobility-app: web content runs without its sandbox: /usr/bin/bwrap "
              "(bubblewrap) is missing. Install the bubblewrap and xdg-dbus-proxy packages and "
              "allow this program unprivileged user namespaces (the Debian package's AppArmor "
              "profile does where AppArmor restricts them).");
}

}  // namespace
}  // namespace halvenor::config
