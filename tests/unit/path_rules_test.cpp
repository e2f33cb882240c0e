/*
 * Checks the lexical path rules, the user directory parser and nothing on disk: the inputs are
 * plain strings, and the current directory and home are passed in as arguments. Most tests are
 * tables of input and expected text walked by one loop, so a new rule usually means a new row.
 * Rules that can fail go through outcome(), which folds success and failure into one string that a
 * row can hold. Similar rows in different tables are deliberate points of comparison, since
 * normalize, join and resolve treat "..", trailing separators and backslashes differently.
 */
#include "commands/path_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace halvenor::commands::path_rules {
namespace {

// What a rule that may fail answers: the text, or "!" + the failure text.
template <class Result>
std::string outcome(const Result& result) {
    // The mark keeps an empty success apart from a failure: extname("file.") gives "", while
    // extname("noext") gives "!" and the error text.
    return result ? *result : "!" + result.error();
}

const std::string no_parent = "!" + std::string(no_parent_error);
const std::string no_extension = "!" + std::string(no_extension_error);
const std::string no_basename = "!" + std::string(no_basename_error);

// Components are folded from left to right. For "a/./../../b", "a" is kept, "." is skipped, the
// first ".." removes "a", the second finds nothing to remove, and "b" is left. A lone "." or ".."
// is returned as it stands, though "./" folds to an empty string.
TEST(PathRules, Normalize) {
    const std::pair<const char*, const char*> cases[] = {
        {"a/b/../c/", "a/c/"},
        {"/a/./b", "/a/b"},
        {"a/..", ""},
        {"..", ".."},
        {".", "."},
        {"", ""},
        {"a/b/", "a/b/"},
        {"./", ""},
        {"//a//b//", "/a/b/"},
        {"/", "/"},  // no second separator on the root
        {"/a/../", "/"},
        {"a/../", ""},  // a relative path that collapses stays relative
        {"/..", "/"},
        {"../a", "a"},  // ".." on an empty result does nothing
        {"a/./../../b", "b"},
        {".hidden/./x", ".hidden/x"},
        {"archive.tar.gz", "archive.tar.gz"},
        {"a\\b", "a\\b"},     // a backslash is part of the name
        {"a\\/b", "a\\b"},    // a name ending in one takes the next without "/"
        {"a/b\\", "a/b\\/"},  // a trailing backslash counts as a trailing separator
    };
    for (auto [path, expected] : cases) EXPECT_EQ(normalize(path), expected) << '"' << path << '"';
}

// Empty elements are skipped and the rest is folded as one path: "a", "b/", "../c" becomes
// a/b/../c and then a/c. Unlike normalize, a result that folds to nothing reads ".", and a
// trailing separator is dropped, as the last row shows.
TEST(PathRules, Join) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"a", "b/", "../c"}, "a/c"},
        {{}, "."},
        {{"", ""}, "."},
        {{"", "a", ""}, "a"},
        {{"/a", "b"}, "/a/b"},
        {{"a", "/b"}, "a/b"},  // a later absolute element does not replace
        {{"/a", ".."}, "/"},
        {{"a", ".."}, "."},
        {{"..", "x"}, "x"},
        {{"a\\", "b"}, "a\\b"},
        {{"dir/", "archive.tar.gz"}, "dir/archive.tar.gz"},
        {{"a/", "./b/", "c/"}, "a/b/c"},
    };
    for (const auto& [paths, expected] : cases) {
        EXPECT_EQ(join(paths), expected) << ::testing::PrintToString(paths);
    }
}

// An absolute element discards all before it, so "/tmp/file" replaces "/foo/bar" and "baz" is then
// added to it. Join keeps the earlier elements instead. Surplus ".." stops at the root, and empty
// elements add nothing.
TEST(PathRules, ResolveAgainstTheCurrentDirectory) {
    const std::string cwd = "/home/ann/rides";
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"/foo/bar", "/tmp/file", "baz"}, "/tmp/file/baz"},
        {{}, "/home/ann/rides"},
        {{"", "x", ""}, "/home/ann/rides/x"},
        {{".."}, "/home/ann"},
        {{"../../../.."}, "/"},
        {{"a/./b/", "."}, "/home/ann/rides/a/b"},
        {{"a//b", "../c"}, "/home/ann/rides/a/c"},
        {{"x\\", "y"}, "/home/ann/rides/x\\/y"},  // only "/" separates here
    };
    for (const auto& [paths, expected] : cases) {
        EXPECT_EQ(resolve(cwd, paths), expected) << ::testing::PrintToString(paths);
    }
    // With the root as current directory the separator must not be doubled to "//a".
    EXPECT_EQ(resolve("/", {"a"}), "/a");
}

// Removes the last component without folding "..": "a/b/.." loses only its ".." and gives "a/b". A
// "." inside or at the end is dropped first, so "a/b/." gives "a", but a leading "." counts as a
// component. A bare name succeeds with an empty parent; only the root and the empty path fail.
TEST(PathRules, Dirname) {
    const std::pair<const char*, std::string> cases[] = {
        {"a/b/c", "a/b"}, {"a", ""},         {"/", no_parent},
        {"", no_parent},  {"//", no_parent}, {"/a", "/"},
        {"a/b/", "a"},    {"a/b/.", "a"},    {"./a", "."},
        {".", ""},        {"a/b/..", "a/b"}, {"/a/./b", "/a"},
        {"a\\b", ""},     {".hidden", ""},   {"dir/archive.tar.gz", "dir"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(outcome(dirname(path)), expected) << '"' << path << '"';
}

// The extension follows the last dot of the final component, and a dot at that component's start
// does not count: ".bashrc" has none, "..a" has "a". A final dot succeeds with an empty extension.
TEST(PathRules, Extname) {
    const std::pair<const char*, std::string> cases[] = {
        {"archive.tar.gz", "gz"},
        {".bashrc", no_extension},
        {"file.", ""},
        {"noext", no_extension},
        {"/", no_extension},
        {"", no_extension},
        {".", no_extension},
        {"..", no_extension},
        {"a/..", no_extension},
        {"dir.d/", "d"},
        {"a/b.txt/.", "txt"},
        {"..a", "a"},
        {".a.b", "b"},
        {"a\\b.c", "c"},
        {"a.b/c", no_extension},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(outcome(extname(path)), expected) << '"' << path << '"';
}

// The suffix is matched as plain text, not as an extension, so "txt" without its dot leaves
// "notes.", and a suffix equal to the whole name leaves an empty string. A suffix that does not
// match changes nothing.
TEST(PathRules, Basename) {
    const std::tuple<const char*, std::optional<std::string>, std::string> cases[] = {
        {"notes.txt", ".txt", "notes"},
        {"notes.txt", "txt", "notes."},
        {"notes.txt", ".md", "notes.txt"},
        {"notes.txt", "notes.txt", ""},
        {"dir/notes.txt", std::nullopt, "notes.txt"},
        {"a/b/", std::nullopt, "b"},
        {".bashrc", std::nullopt, ".bashrc"},
        {"/", std::nullopt, no_basename},
        {"", std::nullopt, no_basename},
        {".", std::nullopt, no_basename},
        {"a/..", std::nullopt, no_basename},
        {"a\\b", std::nullopt, "a\\b"},
    };
    for (const auto& [path, ext, expected] : cases) {
        EXPECT_EQ(outcome(basename(path, ext)), expected)
            << '"' << path << "\" " << ext.value_or("-");
    }
}

TEST(PathRules, IsAbsolute) {
    EXPECT_TRUE(is_absolute("/"));
    EXPECT_TRUE(is_absolute("/a/b"));
    for (const char* path : {"", "a", "./a", "\\a", "~/a"}) EXPECT_FALSE(is_absolute(path)) << path;
}

// Each ".." and the root turn into ordinary names instead of being folded, so the result is always
// relative and cannot climb: "./a/../b" keeps "a" and becomes a/_up_/b.
TEST(PathRules, ResourceRelativeStaysInside) {
    const std::pair<const char*, const char*> cases[] = {
        {"../x/./y", "_up_/x/y"}, {"/etc", "_root_/etc"}, {"", ""},
        {"a//b/", "a/b"},         {"..", "_up_"},         {"/", "_root_"},
        {"./a/../b", "a/_up_/b"},
    };
    for (auto [path, expected] : cases) EXPECT_EQ(resource_relative(path), expected) << path;
}

// Unlike join, an absolute second part replaces the base, and an empty one leaves the base without
// an added separator.
TEST(PathRules, PushJoinsAsAComponent) {
    EXPECT_EQ(push("/home/ann", "x"), "/home/ann/x");
    EXPECT_EQ(push("/data/", "x"), "/data/x");
    EXPECT_EQ(push("/home/ann", "/etc"), "/etc");
    EXPECT_EQ(push("/home/ann", ""), "/home/ann");
    EXPECT_EQ(push("", "x"), "x");
}

// A key must start with "XDG_" and end with "_DIR" without the two sharing an underscore, hence
// the minimum of 8 characters: "XDG_DIR" has 7 and is ignored, "XDG__DIR" has 8 and yields an
// empty name. Blanks around key and value are trimmed, and backslash escapes inside the quotes are
// undone.
TEST(UserDirs, QuotedValuesUnderHomeOrAbsolute) {
    const std::string text =
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
        " \tXDG_DOWNLOAD_DIR \t= \t\"$HOME/Down loads\"\t \n"
        "XDG_MUSIC_DIR=$HOME/Music\n"  // unquoted: ignored
        "XDG_PICTURES_DIR=\"/srv/pictures\"\n"
        "XDG_VIDEOS_DIR=\"relative/videos\"\n"  // neither $HOME/ nor absolute
        "XDG_DIR=\"/short\"\n"                  // key shorter than 8 characters
        "XDG__DIR=\"/empty-name\"\n"
        "XDG_TEMPLATES_DIR=\"$HOME/My\\\"Templates\\\\x\"\n"
        "XDG_PUBLICSHARE_DIR=\"\n"  // a lone quote
        "XDG_DOCUMENTS_DIR=\"$HOME/\"\n"
        "XDG_PROJECTS_DIR=\"$HOME//Projects\"\n"
        "OTHER_DESKTOP_DIR=\"/nope\"\n"
        "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";  // a later line wins
    const auto dirs = parse_user_dirs(text, "/home/ann");
    const std::map<std::string, std::string> expected = {
        {"DESKTOP", "/home/ann/Schreibtisch"},
        {"DOWNLOAD", "/home/ann/Down loads"},
        {"PICTURES", "/srv/pictures"},
        {"", "/empty-name"},
        {"TEMPLATES", "/home/ann/My\"Templates\\x"},
        {"DOCUMENTS", "/home/ann"},
        {"PROJECTS", "/home/ann/Projects"},
    };
    // Comparing whole maps also proves that the ignored lines left no entry behind.
    EXPECT_EQ(dirs, expected);
    EXPECT_TRUE(parse_user_dirs("", "/home/ann").empty());
    EXPECT_TRUE(parse_user_dirs("XDG_MUSIC_DIR", "/home/ann").empty());
}

}  // namespace
}  // namespace halvenor::commands::path_rules
