/*
 * Checks how a page name becomes a URL and how the directory for website data is chosen from
 * environment variables. The environment comes in as a reader function over a map, so the tests
 * neither read nor change that of the process.
 */
#include <gtest/gtest.h>

#include <map>

#include "src/core/locations.hpp"

namespace halvenor::config {
namespace {

// The map is captured by value, so the reader stays usable after the argument is gone. A name not
// in the map reads as unset.
EnvironmentReader fake(std::map<std::string, std::string> values) {
    return [values](const char* name) -> std::optional<std::string> {
        auto found = values.find(name);
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

TEST(PageUrl, IndexLoadsTheBaseOthersResolveAgainstIt) {
    const std::string base = "https://app.halvenor.example/rides/";
    // Only the exact name "index.html" stands for the base itself; "Index.html" is resolved like
    // any other relative page.
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "https://app.halvenor.example/rides/"},
        {"Index.html", "https://app.halvenor.example/rides/Index.html"},
        {"book.html?x=1", "https://app.halvenor.example/rides/book.html?x=1"},
        {"/root.html", "https://app.halvenor.example/root.html"},
        {"../up", "https://app.halvenor.example/up"},
        {"https://other.example/page", "https://other.example/page"},
        {"about:blank", "about:blank"},
    };
    for (auto [page, expected] : cases) {
        auto url = resolve_page_url(base, page);
        ASSERT_TRUE(url.has_value()) << page;
        EXPECT_EQ(*url, expected) << page;
    }
}

TEST(DataDirectory, XdgDataHomeWhenAbsoluteElseHome) {
    const std::string id = "com.halvenor.mobility";
    EXPECT_EQ(website_data_directory(fake({{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}}), id),
              "/data/com.halvenor.mobility");
    EXPECT_EQ(website_data_directory(fake({{"XDG_DATA_HOME", "/data/"}}), id),
              "/data/com.halvenor.mobility");
    // A relative XDG_DATA_HOME is passed over as if it were unset.
    EXPECT_EQ(website_data_directory(fake({{"XDG_DATA_HOME", "rel"}, {"HOME", "/home/u"}}), id),
              "/home/u/.local/share/com.halvenor.mobility");
    EXPECT_EQ(website_data_directory(fake({{"HOME", "/home/u"}}), id),
              "/home/u/.local/share/com.halvenor.mobility");
}

}  // namespace
}  // namespace halvenor::config
