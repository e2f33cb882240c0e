/*
 * Checks the values the application starts from and the small helpers around them: the context
 * built from the compiled-in record, strict version parsing, asset lookup, the one-record-per-type
 * registry and the fatal report's text. The tests share no state, so they can run in any order.
 * Results that may fail are asserted to hold a value before they are dereferenced, because reading
 * through a failed one would break the test program instead of failing one test.
 */
#include "src/core/context.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "bridge/support/fatal.hpp"
#include "bridge/support/state_registry.hpp"
#include "src/core/assets.hpp"
#include "src/core/version.hpp"

namespace halvenor::config {
namespace {

// The expectations are literals, so an edit to the compiled-in identity, version, window title or
// icon has to be repeated here.
TEST(Context, HoldsTheCompiledInRecord) {
    auto context = build_context("https://app.halvenor.example/");
    ASSERT_TRUE(context.has_value()) << context.error().rendering();
    const Config& config = context->config;
    EXPECT_EQ(config.identity.identifier, "com.halvenor.mobility");
    EXPECT_EQ(context->package.name, "Halvenor Private Hire");
    EXPECT_EQ(context->package.version, (Version{1, 0, 3, "", ""}));
    EXPECT_EQ(context->package.package_name, "halvenor-mobility-app");
    ASSERT_EQ(config.app.windows.size(), 1u);
    EXPECT_EQ(config.app.windows[0].title, "Halvenor Private Hire");
    EXPECT_FALSE(config.app.gtk_application_id);
    EXPECT_FALSE(config.app.inject_global_api);
    EXPECT_FALSE(config.app.security.freeze_object_prototype);
    EXPECT_EQ(config.build.development_url, config.build.frontend_url);
    EXPECT_EQ(config.bundle.icons.front(), "icons/32x32.png");
    EXPECT_EQ(context->pattern, "brownfield");
    EXPECT_TRUE(context->assets.empty());
    EXPECT_EQ(context->default_window_icon.width, 32u);
    EXPECT_EQ(context->default_window_icon.height, 32u);
    // Four bytes for each pixel: 32 * 32 * 4 = 4096.
    EXPECT_EQ(context->default_window_icon.rgba.size(), 4096u);
}

TEST(Context, RefusesAFrontendUrlThatDoesNotParse) {
    auto context = build_context("not a url/");
    ASSERT_FALSE(context.has_value());
    EXPECT_EQ(context.error().kind, "UrlParse");
}

TEST(Version, ParsesStrictSemanticVersions) {
    EXPECT_EQ(parse_version("1.0.3"), (Version{1, 0, 3, "", ""}));
    EXPECT_EQ(parse_version("2.10.0-rc.1+build.5"), (Version{2, 10, 0, "rc.1", "build.5"}));
    // Missing and surplus parts, an empty part, letters, a sign, a leading zero in a number
    // ("01.0.3") or in a numeric pre-release part ("1.0.3-01"), and a '-' or '+' with nothing
    // after it.
    for (const char* bad : {"", "1", "1.0", "1.0.3.4", "01.0.3", "1.0.x", "1.0.3-", "1.0.3+",
                            "1.0.3-01", "1..3", "-1.0.3"}) {
        EXPECT_FALSE(parse_version(bad)) << bad;
    }
    EXPECT_EQ(parse_version("1.0.3")->to_string(), "1.0.3");
}

TEST(AssetTable, TriesFourCandidatesThenReportsThePath) {
    EXPECT_EQ(AssetTable::candidates("about"),
              (std::vector<std::string>{"about", "about.html", "about/index.html", "index.html"}));
    struct Case {
        const char* request;
        const char* looked_up;
    };
    // One leading slash and a trailing slash are dropped, then percent escapes are read as bytes.
    // "//twice" keeps its second slash, and a request with nothing left becomes index.html.
    const Case cases[] = {{"", "index.html"},    {"/", "index.html"},
                          {"/about/", "about"},  {"/a%20b.html", "a b.html"},
                          {"//twice", "/twice"}, {"/%E2%9C%93", "\xE2\x9C\x93"}};
    const AssetTable empty;
    for (const Case& c : cases) {
        EXPECT_EQ(AssetTable::normalize(c.request), c.looked_up) << c.request;
        auto found = empty.lookup(c.request);
        ASSERT_FALSE(found.has_value());
        // The error names the normalized path, not the request as it came.
        EXPECT_EQ(found.error(), std::string("asset not found: ") + c.looked_up);
    }

    std::map<std::string, Asset, std::less<>> files;
    files["docs/index.html"] = Asset{"docs/index.html", "text/html", {'d'}, {}};
    files["page.html"] = Asset{"page.html", "text/html", {'p'}, {}};
    files["index.html"] = Asset{"index.html", "text/html", {'i'}, {}};
    const AssetTable table(std::move(files));
    // "/docs/" becomes "docs", which misses as "docs" and "docs.html" and is found third as
    // "docs/index.html". "/page" is found second, and "/missing" falls through to the fourth
    // candidate, index.html.
    EXPECT_EQ((*table.lookup("/docs/"))->path, "docs/index.html");
    EXPECT_EQ((*table.lookup("/page"))->path, "page.html");
    EXPECT_EQ((*table.lookup("/missing"))->path, "index.html");
}

TEST(StateRegistry, RefusesASecondRecordOfTheSameType) {
    struct Record {
        int value;
    };
    StateRegistry registry;
    EXPECT_TRUE(registry.manage(std::make_shared<Record>(Record{1})));
    EXPECT_FALSE(registry.manage(std::make_shared<Record>(Record{2})));
    const std::shared_ptr<Record> kept = registry.get<Record>();
    ASSERT_NE(kept, nullptr);
    // The refused second record must leave the first in place.
    EXPECT_EQ(kept->value, 1);
    EXPECT_EQ(registry.get<int>(), nullptr);
}

TEST(FatalReport, HasTheBlankLineHeaderMessageAndHint) {
    const auto where = SourceLocation::current();
    const std::string report =
        format_fatal_report("main", 4242, "Failed to initialize gtk backend!: boom", where);
    // rfind with position 0 can match at the start alone, so this is a prefix check.
    EXPECT_EQ(report.rfind("\nfatal error in thread 'main' (os thread id 4242) at ", 0), 0u);
    EXPECT_NE(report.find(std::string(where.file_name()) + ":" + std::to_string(where.line())),
              std::string::npos);
    EXPECT_NE(report.find("\nFailed to initialize gtk backend!: boom\nhint: "), std::string::npos);
    EXPECT_EQ(report.back(), '\n');
}

}  // namespace
}  // namespace halvenor::config
