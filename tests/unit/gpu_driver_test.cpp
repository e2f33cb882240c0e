/*
 * Runs dmabuf_renderer_setting and nvidia_driver_present against throwaway directory trees that
 * take the place of the file system root, so the results do not depend on the drivers of the
 * machine running the tests. A FakeRoot makes a temporary directory, the test writes proc and sys
 * entries below it, and the function under test gets its path. The first test walks a table that
 * pairs a tree and the user's current value with the expected setting. The second rewrites one
 * module list and checks how names in it are matched.
 */
#include "src/core/gpu_driver.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace halvenor::config {
namespace {

namespace fs = std::filesystem;

// A fake root directory holding only what a case puts there.
class FakeRoot {
  public:
    FakeRoot() {
        std::string pattern = (fs::temp_directory_path() / "halvenor-gpu-XXXXXX").string();
        // mkdtemp replaces the X's in the buffer itself, so the string has to be writable. On
        // failure m_path stays empty, which the tests assert against before they write anything.
        if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~FakeRoot() {
        std::error_code error;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        if (!m_path.empty()) fs::remove_all(m_path, error);
    }
    // A copy would name the same directory, and whichever object went first would delete it under
    // the other.
    FakeRoot(const FakeRoot&) = delete;
    FakeRoot& operator=(const FakeRoot&) = delete;

    const fs::path& path() const { return m_path; }

    // The path must not start with a slash: joining an absolute path drops m_path, and the
    // directory would be made in the machine's own root.
    void directory(std::string_view relative) const { fs::create_directories(m_path / relative); }

    void file(std::string_view relative, std::string_view contents) const {
        const fs::path target = m_path / relative;
        fs::create_directories(target.parent_path());
        // The temporary stream closes at the end of the statement, so the contents are written out
        // before the code under test reads them. Opening truncates, so a second call replaces the
        // file.
        std::ofstream(target) << contents;
    }

  private:
    fs::path m_path;
};

constexpr std::string_view modules_without_driver =
    "nouveau 2781184 3 - Live 0x0000000000000000\n"
    "drm_ttm_helper 16384 1 nouveau, Live 0x0000000000000000\n"
    "nvidiafb 53248 0 - Live 0x0000000000000000\n"
    "nvidia_drm 122880 4 - Live 0x0000000000000000\n"
    "snd_hda_intel 61440 2 - Live 0x0000000000000000\n";

constexpr std::string_view modules_with_driver =
    "nvidia_drm 122880 4 - Live 0x0000000000000000\n"
    "nvidia_modeset 1314816 5 nvidia_drm, Live 0x0000000000000000\n"
    "nvidia 56778752 230 nvidia_modeset, Live 0x0000000000000000\n"
    "i2c_core 110592 3 nvidia, Live 0x0000000000000000\n";

struct Case {
    const char* name;
    void (*prepare)(const FakeRoot&);
    // An empty optional means the user set nothing; an empty string is a value the user did set.
    std::optional<std::string_view> current;
    std::optional<std::string_view> expected;
};

TEST(DmabufRenderer, SwitchedOffOnlyForTheProprietaryDriverAndNeverAgainstTheUser) {
    const auto nothing = [](const FakeRoot&) {};
    const auto module_listed = [](const FakeRoot& root) {
        root.file("proc/modules", modules_with_driver);
    };
    const auto module_directory = [](const FakeRoot& root) {
        root.directory("sys/module/nvidia");
        root.file("proc/modules", modules_without_driver);
    };
    const auto version_file = [](const FakeRoot& root) {
        root.file("proc/driver/nvidia/version", "NVRM version: NVIDIA UNIX x86_64 Kernel Module\n");
    };
    const auto open_source_only = [](const FakeRoot& root) {
        root.file("proc/modules", modules_without_driver);
        root.directory("sys/module/nouveau");
        root.directory("sys/module/nvidia_drm");
        root.directory("proc/driver");
    };
    const auto whole_driver = [](const FakeRoot& root) {
        root.file("proc/modules", modules_with_driver);
        // All three signs of the driver are present, so in the cases that use this tree only the
        // user's value can keep the setting from being "1".
        root.directory("sys/module/nvidia");
        root.file("proc/driver/nvidia/version", "NVRM version\n");
    };
    const Case cases[] = {
        {"no driver, nothing to look at", nothing, std::nullopt, std::nullopt},
        {"module listed", module_listed, std::nullopt, "1"},
        {"module directory only", module_directory, std::nullopt, "1"},
        {"version file only", version_file, std::nullopt, "1"},
        {"nouveau and look-alike names only", open_source_only, std::nullopt, std::nullopt},
        {"user set 1", whole_driver, "1", std::nullopt},
        {"user set 0", whole_driver, "0", std::nullopt},
        {"user set empty", whole_driver, "", std::nullopt},
        {"user set 0 without the driver", nothing, "0", std::nullopt},
    };
    for (const Case& test_case : cases) {
        FakeRoot root;
        ASSERT_FALSE(root.path().empty());
        test_case.prepare(root);
        EXPECT_EQ(dmabuf_renderer_setting(root.path(), test_case.current), test_case.expected)
            << test_case.name;
    }
}

TEST(DmabufRenderer, ModuleListMatchesTheWholeName) {
    FakeRoot root;
    ASSERT_FALSE(root.path().empty());
    // The root is still empty here: a missing module list counts as no driver.
    EXPECT_FALSE(nvidia_driver_present(root.path()));
    // A module list whose last line lacks its newline and uses a tab still names
    // the driver; a name that merely starts with it does not.
    root.file("proc/modules", "nvidia_uvm 1 0 - Live 0x0\nnvidia");
    EXPECT_TRUE(nvidia_driver_present(root.path()));
    root.file("proc/modules", "nvidia_uvm 1 0 - Live 0x0\nnvidia\t1 0 - Live 0x0\n");
    EXPECT_TRUE(nvidia_driver_present(root.path()));
    root.file("proc/modules", "nvidia_uvm 1 0 - Live 0x0\nnvidiafb 1 0 - Live 0x0\n");
    EXPECT_FALSE(nvidia_driver_present(root.path()));
}

}  // namespace
}  // namespace halvenor::config
