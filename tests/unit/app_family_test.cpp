#include "commands/app_family.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "acl/reserved_names.hpp"
#include "family_call.hpp"

namespace halvenor::commands {
namespace {

using nlohmann::json;

// The delivered marker, put together at run time so that this test adds no
// second copy of the whole text to the executable it searches.
std::string delivered_marker() {
    static const volatile char code[] = {'D', 'E', 'B'};
    return std::string(names::package_format_prefix) + code[0] + code[1] + code[2];
}

TEST(AppFamily, AnswersTheFactsItWasGiven) {
    auto family = make_app_family(
        AppFacts{"Halvenor Private Hire", "1.0.3-beta.2+7", "com.halvenor.mobility"});
    testing::FamilyCaller caller(*family);
    EXPECT_EQ(caller.value("name"), "Halvenor Private Hire");
    EXPECT_EQ(caller.value("version"), "1.0.3-beta.2+7");
    EXPECT_EQ(caller.value("identifier"), "com.halvenor.mobility");
    EXPECT_EQ(caller.value(names::shell_version_command), window_shell_version);
    EXPECT_EQ(caller.value("supports_multiple_windows"), true);
    EXPECT_EQ(caller.value("bundle_type"), "deb");
    // Arguments are not read.
    EXPECT_EQ(caller.value("name", {{"anything", 1}}), "Halvenor Private Hire");
}

TEST(AppFamily, BundleTypeFromTheMarkerText) {
    const std::string prefix(names::package_format_prefix);
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {prefix + "DEB", "deb"},
        {prefix + "RPM", "rpm"},
        {prefix + "APP", "appimage"},
        {prefix + "MSI", "msi"},
        {prefix + "NSS", "nsis"},
        {prefix + "XYZ", std::nullopt},
        {prefix + "deb", std::nullopt},
        {prefix + "DEBX", std::nullopt},
        {prefix + "DE", std::nullopt},
        {"__HALVENOR_PACKAGE_FMX__DEB", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [marker, type] : cases) EXPECT_EQ(bundle_type_of(marker), type) << marker;
}

// The packaging step rewrites the marker in the executable file, so the
// program's data must hold it as one contiguous text, exactly once.
TEST(AppFamily, TheMarkerLiesInTheExecutableOnce) {
    EXPECT_EQ(package_format_marker(), delivered_marker());
    std::ifstream file("/proc/self/exe", std::ios::binary);
    ASSERT_TRUE(file);
    std::ostringstream contents;
    contents << file.rdbuf();
    const std::string image = contents.str();
    const std::string marker = delivered_marker();
    std::size_t count = 0;
    for (std::size_t at = image.find(marker); at != std::string::npos;
         at = image.find(marker, at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 1u);
}

}  // namespace
}  // namespace halvenor::commands
