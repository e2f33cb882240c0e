/*
 * Checks the search for a package-format marker, a fixed prefix followed by three capital letters,
 * and the replacement of those letters in a file. The first test hands byte strings to
 * find_marker_code and compares the offset or the error text. The fixture tests write a file into
 * a fresh temporary directory, run set_package_format on it and read it back, so they see both
 * what was reported and what is on disk. The last one does this on a copy of the running test
 * program. One marker is the only accepted number: none or several is an error that leaves the
 * file as it was.
 */
#include "packaging/package_marker.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>
#include <string>

#include "acl/reserved_names.hpp"

namespace halvenor::packaging {
namespace {

// Markers are put together at run time, so this test adds no copy of a whole
// marker to its own executable, which one case below rewrites.
std::string marker(std::string_view code) {
    // The prefix is 24 bytes long, as the offsets expected below show, so a whole marker takes 27.
    return std::string(names::package_format_prefix) + std::string(code);
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    // An empty file and one that could not be opened both come back as an empty string.
    return std::move(contents).str();
}

void write_file(const std::string& path, const std::string& contents) {
    // The temporary stream is closed at the end of this statement, so the bytes are written out
    // before the caller goes on.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

std::size_t count(const std::string& haystack, const std::string& needle) {
    std::size_t found = 0;
    for (auto at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1)) {
        ++found;
    }
    return found;
}

TEST(PackageMarker, FindsTheOneMarkerAmongLookAlikes) {
    const std::string prefix(names::package_format_prefix);
    // Built from a count and a character, because a string made from the literal "\0" would be
    // empty.
    const std::string nul(1, '\0');
    struct Case {
        const char* what;
        std::string image;
        // Offset of the code's first letter, not of the prefix.
        std::optional<std::size_t> code_at;  // none: an error
    };
    // The first offset is 4 bytes of "\x7fELF", 1 NUL and the 24 of the prefix: 29. The third is
    // 24 + 1 + 25 + 1 + 24 = 75. "\x7f" and "ELF" are separate literals because the E would
    // otherwise be read as another hex digit.
    const Case cases[] = {
        {"a marker between other bytes", "\x7f" "ELF" + nul + marker("DEB") + nul + "tail", 29},
        {"a marker at the very end", "xx" + marker("RPM"), 26},
        {"the prefix alone, as the program's parser holds it, then the marker",
         prefix + nul + "supports_multiple_windows" + nul + marker("DEB"), 75},
        {"a code of another format still counts", marker("XYZ"), 24},
        {"no marker", "nothing to see here", std::nullopt},
        {"the prefix alone", prefix + nul + "DEB", std::nullopt},
        {"the prefix and a code cut off by the end", "x" + prefix + "DE", std::nullopt},
        {"the prefix and a lower-case code", prefix + "deb", std::nullopt},
        {"two markers", marker("DEB") + nul + marker("DEB"), std::nullopt},
        {"two markers of different formats", marker("DEB") + marker("APP"), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = find_marker_code(c.image);
        if (c.code_at) {
            ASSERT_TRUE(found) << c.what << ": " << found.error();
            EXPECT_EQ(*found, *c.code_at) << c.what;
        } else {
            EXPECT_FALSE(found) << c.what;
        }
    }
    EXPECT_EQ(find_marker_code("none").error(),
              "no package-format marker (" + prefix + " followed by a three-letter code) in the file");
    EXPECT_EQ(find_marker_code(marker("DEB") + marker("RPM") + marker("NSS")).error(),
              "3 package-format markers in the file; exactly one is expected");
}

class PackageMarkerFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/halvenor-marker-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_directory = pattern;
        m_path = m_directory + "/program";
    }
    void TearDown() override { std::filesystem::remove_all(m_directory); }

    std::string m_directory;
    std::string m_path;
};

TEST_F(PackageMarkerFile, RewritesOnlyTheCodeAndKeepsTheMode) {
    const std::string before = std::string(3000, 'a') + marker("DEB") + std::string(5000, '\0');
    write_file(m_path, before);
    // Set after writing, and with different bits for owner, group and others, so a file created
    // anew with default permissions would be noticed.
    ASSERT_EQ(chmod(m_path.c_str(), 0751), 0);

    const auto previous = set_package_format(m_path, "RPM");
    ASSERT_TRUE(previous) << previous.error();
    EXPECT_EQ(*previous, "DEB");
    std::string expected = before;
    // Only the three bytes from 3000 + 24 = 3024 on may differ.
    expected.replace(3000 + names::package_format_prefix.size(), 3, "RPM");
    EXPECT_EQ(read_file(m_path), expected);
    struct stat info {};
    ASSERT_EQ(stat(m_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0751u);

    // Back again: the rewritten file is still a file with one marker.
    ASSERT_TRUE(set_package_format(m_path, "DEB"));
    EXPECT_EQ(read_file(m_path), before);
}

TEST_F(PackageMarkerFile, RefusesWithoutTouchingTheFile) {
    const std::string two = marker("DEB") + "-" + marker("DEB");
    struct Case {
        const char* what;
        std::string contents;
        const char* code;
        std::string error;
    };
    // A refused code is reported without the path, a refused file with it. DEV has the right shape
    // and is still refused here, although the search above accepts the equally unknown XYZ.
    const Case cases[] = {
        {"a code the marker rule does not know", marker("DEB"), "DEV",
         "\"DEV\" is not a package-format code"},
        {"a lower-case code", marker("DEB"), "deb", "\"deb\" is not a package-format code"},
        {"a code of four letters", marker("DEB"), "DEBS", "\"DEBS\" is not a package-format code"},
        {"two markers", two, "RPM",
         m_path + ": 2 package-format markers in the file; exactly one is expected"},
        {"no marker", "plain bytes", "RPM",
         m_path + ": no package-format marker (" + std::string(names::package_format_prefix) +
             " followed by a three-letter code) in the file"},
    };
    for (const auto& c : cases) {
        write_file(m_path, c.contents);
        const auto result = set_package_format(m_path, c.code);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), c.error) << c.what;
        // A refusal has to come before the first write, or the contents would differ here.
        EXPECT_EQ(read_file(m_path), c.contents) << c.what;
    }
    const auto missing = set_package_format(m_directory + "/absent", "DEB");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), m_directory + "/absent: cannot open the file for reading and writing");
}

// A real linker's output: this test's executable carries the app family, so
// it holds the marker and, separately, the prefix that the family parses
// against. The rewrite must find the one and leave the other.
TEST_F(PackageMarkerFile, RewritesACopyOfARealExecutable) {
    // Linux refuses to open a running executable for writing, so the rewrite works on a copy.
    std::filesystem::copy_file("/proc/self/exe", m_path);
    const std::string before = read_file(m_path);
    ASSERT_EQ(count(before, marker("DEB")), 1u);

    const auto previous = set_package_format(m_path, "NSS");
    ASSERT_TRUE(previous) << previous.error();
    EXPECT_EQ(*previous, "DEB");
    const std::string after = read_file(m_path);
    EXPECT_EQ(count(after, marker("DEB")), 0u);
    EXPECT_EQ(count(after, marker("NSS")), 1u);
    // The letters are overwritten in place, so nothing after them may move.
    EXPECT_EQ(after.size(), before.size());
}

}  // namespace
}  // namespace halvenor::packaging
