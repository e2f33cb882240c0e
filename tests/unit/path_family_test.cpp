/*
 * Runs the directory resolver and the path commands against a system held in memory, so the
 * results do not depend on the home, environment or files of the machine. FakeSystem keeps plain
 * maps and optionals and hands out callbacks that look into them when called; a test fills the
 * fields, builds a resolver or a command family on them and compares the answers. every_directory
 * gathers the answers for the whole range of directory codes in one map, with the error text where
 * there is no directory. The last tests go through the command family and so also cover how
 * arguments are read and refused.
 */
#include "commands/path_family.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "family_call.hpp"

namespace halvenor::commands {
namespace {

using nlohmann::json;

constexpr std::string_view identifier = "com.halvenor.mobility";
constexpr std::string_view package = "Halvenor Private Hire";
constexpr std::string_view executable = "/opt/hv/bin/halvenor-mobility-app";
// Spelled with ".." because this is the path the resolver asks about: the executable's directory
// followed by "/../lib/" and the package name. The fake compares paths as plain strings, so a
// shortened spelling in `existing` would not be found.
const std::string installed = "/opt/hv/bin/../lib/Halvenor Private Hire";

// A system with a fake home, environment and file system.
struct FakeSystem {
    // A missing key is an unset variable and an empty value is one set to nothing; the tests use
    // both.
    std::map<std::string, std::string> environment;
    std::optional<std::string> account_home;
    // Qualified, because inside the struct the plain name means this member and not the constant
    // above.
    std::optional<std::string> executable{std::string(commands::executable)};
    // Contents by path. A path listed here also counts as existing, so it need not be repeated in
    // `existing`.
    std::map<std::string, std::string> files;
    std::set<std::string> existing;
    // Canonical path by the spelling asked for; a path without an entry cannot be made canonical.
    std::map<std::string, std::string> canonical;
    std::optional<std::string> appdir;
    Expected<std::string, std::string> cwd = std::string("/home/ann/rides");
    // Counts the calls of the executable_path callback, for the test that expects a single read.
    int executable_reads = 0;

    // The callbacks hold a pointer to this object, so it must outlive the resolver and stay where
    // it is. A field changed later is seen by the next callback that reads it.
    PathResolver resolver() { return PathResolver(facts(), system()); }
    PathFacts facts() {
        // The AppDir is passed as a callback too, so a test may set it after taking the facts.
        return PathFacts{std::string(identifier), std::string(package), [this] { return appdir; }};
    }
    PathSystem system() {
        PathSystem s;
        s.environment = [this](const char* name) -> std::optional<std::string> {
            auto found = environment.find(name);
            // Gives nullopt only for an unset variable; an empty one is passed on as an empty
            // string for the resolver to judge.
            if (found == environment.end()) return std::nullopt;
            return found->second;
        };
        s.account_home = [this] { return account_home; };
        s.executable_path = [this] {
            ++executable_reads;
            return executable;
        };
        s.read_file = [this](const std::string& path) -> std::optional<std::string> {
            auto found = files.find(path);
            if (found == files.end()) return std::nullopt;
            return found->second;
        };
        s.exists = [this](const std::string& path) {
            return existing.contains(path) || files.contains(path);
        };
        s.canonical = [this](const std::string& path) -> std::optional<std::string> {
            auto found = canonical.find(path);
            if (found == canonical.end()) return std::nullopt;
            return found->second;
        };
        s.current_directory = [this] { return cwd; };
        return s;
    }
};

// The music directory is absolute and the others start with $HOME, so one file shows both forms a
// value can take.
const char* const all_user_dirs =
    "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
    "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
    "XDG_TEMPLATES_DIR=\"$HOME/Templates\"\n"
    "XDG_PUBLICSHARE_DIR=\"$HOME/Public\"\n"
    "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
    "XDG_MUSIC_DIR=\"/srv/music\"\n"
    "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n"
    "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n";

// Each code's answer with the given system: the directory, or "unknown".
std::map<int, std::string> every_directory(FakeSystem& fake) {
    // A new resolver for each call, so nothing that an earlier one remembered, such as the
    // executable's path, carries over when a test changes the fake and asks again.
    const PathResolver resolver = fake.resolver();
    std::map<int, std::string> out;
    for (int code = first_directory_code; code <= last_directory_code; ++code) {
        // With no path below it, the answer is the directory itself.
        auto found = resolver.resolve_directory(static_cast<BaseDirectory>(code), std::nullopt);
        out[code] = found ? *found : found.error();
    }
    return out;
}

TEST(ResolveDirectory, EveryCodeWithHomeAndNoXdgVariables) {
    FakeSystem fake;
    fake.environment = {{"HOME", "/home/ann"}};
    fake.files["/home/ann/.config/user-dirs.dirs"] = all_user_dirs;
    fake.existing.insert(installed);
    // The directory is found under its spelling with "..", but the answer is the canonical one, as
    // code 11 below shows.
    fake.canonical[installed] = "/opt/hv/lib/Halvenor Private Hire";
    // Codes 13 to 16 add the identifier to the config, data and cache directories, and 17 adds
    // "/logs" to the data one. 4 and 5 share a directory, and so do 14 and 15.
    const std::map<int, std::string> expected = {
        {1, "/srv/music"},
        {2, "/home/ann/.cache"},
        {3, "/home/ann/.config"},
        {4, "/home/ann/.local/share"},
        {5, "/home/ann/.local/share"},
        {6, "/home/ann/Documents"},
        {7, "/home/ann/Downloads"},
        {8, "/home/ann/Pictures"},
        {9, "/home/ann/Public"},
        {10, "/home/ann/Videos"},
        {11, "/opt/hv/lib/Halvenor Private Hire"},
        {12, "/tmp"},
        {13, "/home/ann/.config/com.halvenor.mobility"},
        {14, "/home/ann/.local/share/com.halvenor.mobility"},
        {15, "/home/ann/.local/share/com.halvenor.mobility"},
        {16, "/home/ann/.cache/com.halvenor.mobility"},
        {17, "/home/ann/.local/share/com.halvenor.mobility/logs"},
        {18, "/home/ann/Desktop"},
        {19, "/home/ann/.local/bin"},
        {20, "/home/ann/.local/share/fonts"},
        {21, "/home/ann"},
        {22, "unknown path"},  // XDG_RUNTIME_DIR has no fallback
        {23, "/home/ann/Templates"},
    };
    EXPECT_EQ(every_directory(fake), expected);
}

TEST(ResolveDirectory, EveryCodeWithAbsoluteXdgVariables) {
    FakeSystem fake;
    // XDG_DATA_HOME ends in a slash on purpose: codes 4 and 5 return it as written, while the
    // directories built below it, such as /data/fonts, must not get a second slash.
    fake.environment = {{"HOME", "/home/ann"},        {"XDG_CONFIG_HOME", "/cfg"},
                        {"XDG_DATA_HOME", "/data/"},  {"XDG_CACHE_HOME", "/cache"},
                        {"XDG_BIN_HOME", "/opt/bin"}, {"XDG_RUNTIME_DIR", "/run/user/1000"},
                        {"TMPDIR", "/scratch"}};
    // The user-dirs file is looked for in XDG_CONFIG_HOME, not in home.
    fake.files["/cfg/user-dirs.dirs"] = "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
    // A complete file in the place that must not be read. If it were, the desktop, music and other
    // user directories below would be known.
    fake.files["/home/ann/.config/user-dirs.dirs"] = all_user_dirs;
    // No marker and no installed directory exist in this fake, so the resource directory falls
    // through to the AppDir.
    fake.appdir = "/tmp/.mount_hv";
    const std::map<int, std::string> expected = {
        {1, "unknown path"},
        {2, "/cache"},
        {3, "/cfg"},
        {4, "/data/"},
        {5, "/data/"},
        {6, "unknown path"},
        {7, "/home/ann/Fetched"},
        {8, "unknown path"},
        {9, "unknown path"},
        {10, "unknown path"},
        {11, "/tmp/.mount_hv/usr/lib/Halvenor Private Hire"},
        {12, "/scratch"},
        {13, "/cfg/com.halvenor.mobility"},
        {14, "/data/com.halvenor.mobility"},
        {15, "/data/com.halvenor.mobility"},
        {16, "/cache/com.halvenor.mobility"},
        {17, "/data/com.halvenor.mobility/logs"},
        {18, "unknown path"},
        {19, "/opt/bin"},
        {20, "/data/fonts"},
        {21, "/home/ann"},
        {22, "/run/user/1000"},
        {23, "unknown path"},
    };
    EXPECT_EQ(every_directory(fake), expected);
}

TEST(ResolveDirectory, RelativeXdgValuesFallBackToHome) {
    FakeSystem fake;
    // One kind of value that is not an absolute path per variable: a bare name, "./", empty and
    // "~/". The tilde is not expanded, so XDG_BIN_HOME is ignored as well.
    fake.environment = {
        {"HOME", "/home/ann"},  {"XDG_CONFIG_HOME", "cfg"}, {"XDG_DATA_HOME", "./data"},
        {"XDG_CACHE_HOME", ""}, {"XDG_BIN_HOME", "~/bin"},  {"XDG_RUNTIME_DIR", "run"},
        {"TMPDIR", ""}};
    fake.files["/home/ann/.config/user-dirs.dirs"] = all_user_dirs;
    // A trap: if the relative XDG_CONFIG_HOME were followed, code 7 would answer /wrong.
    fake.files["cfg/user-dirs.dirs"] = "XDG_DOWNLOAD_DIR=\"/wrong\"\n";
    const auto found = every_directory(fake);
    EXPECT_EQ(found.at(2), "/home/ann/.cache");
    EXPECT_EQ(found.at(3), "/home/ann/.config");
    EXPECT_EQ(found.at(4), "/home/ann/.local/share");
    EXPECT_EQ(found.at(7), "/home/ann/Downloads");
    EXPECT_EQ(found.at(12), "/tmp");  // an empty TMPDIR names no directory
    EXPECT_EQ(found.at(19), "/home/ann/.local/bin");
    // The runtime directory has nothing to fall back to, so a relative value leaves it unknown.
    EXPECT_EQ(found.at(22), "unknown path");
}

TEST(ResolveDirectory, HomeFromTheAccountWhenHomeIsUnsetOrEmpty) {
    // An empty HOME has to behave like an unset one; taken literally, it would give paths that
    // start at the root.
    for (const bool empty_home : {false, true}) {
        FakeSystem fake;
        if (empty_home) fake.environment = {{"HOME", ""}};
        fake.account_home = "/var/lib/ann";
        const auto found = every_directory(fake);
        EXPECT_EQ(found.at(21), "/var/lib/ann");
        EXPECT_EQ(found.at(14), "/var/lib/ann/.local/share/com.halvenor.mobility");
    }
}

TEST(ResolveDirectory, WithoutAnyHome) {
    FakeSystem fake;
    fake.environment = {{"XDG_DATA_HOME", "/data"}};
    // The file is there, but without a home or an XDG_CONFIG_HOME there is no way to reach it.
    fake.files["/home/ann/.config/user-dirs.dirs"] = all_user_dirs;
    const auto found = every_directory(fake);
    // These codes depend on the home directory, directly or through a fallback. The data directory
    // has its own variable here, so 14 is still known.
    for (int code : {1, 2, 3, 6, 7, 13, 16, 19, 21, 23})
        EXPECT_EQ(found.at(code), "unknown path") << code;
    EXPECT_EQ(found.at(14), "/data/com.halvenor.mobility");
    // Depends on the executable and the file system, not on a home: with nothing installed and no
    // AppDir, the system's library directory remains.
    EXPECT_EQ(found.at(11), "/usr/lib/Halvenor Private Hire");
    EXPECT_EQ(found.at(12), "/tmp");
}

TEST(ResolveDirectory, UserDirsLineQuotedAndUnquoted) {
    FakeSystem fake;
    fake.environment = {{"HOME", "/home/ann"}};
    fake.files["/home/ann/.config/user-dirs.dirs"] = "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    EXPECT_EQ(every_directory(fake).at(7), "/home/ann/Downloads");
    // Without the quotes the line is skipped, and there is no default such as $HOME/Downloads to
    // take its place.
    fake.files["/home/ann/.config/user-dirs.dirs"] = "XDG_DOWNLOAD_DIR=$HOME/Downloads\n";
    EXPECT_EQ(every_directory(fake).at(7), "unknown path");
    fake.files.clear();  // no file at all
    EXPECT_EQ(every_directory(fake).at(7), "unknown path");
}

TEST(ResolveDirectory, ResourceDirectoryRules) {
    const std::string resources = "/usr/lib/Halvenor Private Hire";
    struct Case {
        const char* what;
        std::vector<std::string> existing;
        std::optional<std::string> appdir;
        std::string expected;
    };
    // The rows follow the order of the checks: build tree, directory beside the executable,
    // AppDir, system. The second row satisfies the first three at once and must still give the
    // build tree. A marker is looked for in /opt/hv/bin, /opt/hv and /opt, and wherever it is
    // found the answer is the executable's own directory.
    const Case cases[] = {
        {"build tree: marker beside the executable",
         {"/opt/hv/bin/CMakeCache.txt"},
         std::nullopt,
         "/opt/hv/bin"},
        {"build tree: marker in the parent",
         {"/opt/hv/CMakeCache.txt", installed},
         "/appdir",
         "/opt/hv/bin"},
        {"build tree: marker in the grandparent",
         {"/opt/CMakeCache.txt"},
         std::nullopt,
         "/opt/hv/bin"},
        {"a marker three levels up does not count", {"/CMakeCache.txt"}, std::nullopt, resources},
        {"installed beside the executable",
         {installed},
         "/appdir",
         "/opt/hv/lib/Halvenor Private Hire"},
        {"APPDIR", {}, "/appdir", "/appdir/usr/lib/Halvenor Private Hire"},
        {"the system's library directory", {}, std::nullopt, resources},
    };
    for (const Case& test : cases) {
        FakeSystem fake;
        fake.existing.insert(test.existing.begin(), test.existing.end());
        // Set for all rows, but it matters only where `installed` exists.
        fake.canonical[installed] = "/opt/hv/lib/Halvenor Private Hire";
        fake.appdir = test.appdir;
        EXPECT_EQ(fake.resolver().resource_directory(), test.expected) << test.what;
    }

    FakeSystem unreadable;
    // Without the executable's path the first checks cannot be made, and the answer is an error,
    // not the system's library directory.
    unreadable.executable = std::nullopt;
    EXPECT_EQ(every_directory(unreadable).at(11), "unknown path");
}

TEST(ResolveDirectory, ExecutablePathIsReadOnce) {
    FakeSystem fake;
    const PathResolver resolver = fake.resolver();
    for (int i = 0; i < 3; ++i) (void)resolver.resource_directory();
    // One resolver remembers the path after the first call. Both too many reads and none at all
    // would fail here.
    EXPECT_EQ(fake.executable_reads, 1);
}

TEST(ResolveDirectory, PathBelowTheDirectory) {
    FakeSystem fake;
    fake.environment = {{"HOME", "/home/ann"}};
    // The marker makes /opt/hv/bin the resource directory, the base of the resource paths below.
    fake.existing.insert("/opt/hv/bin/CMakeCache.txt");
    const PathResolver resolver = fake.resolver();
    auto below = [&](BaseDirectory base, std::string path) {
        auto found = resolver.resolve_directory(base, path);
        return found ? *found : found.error();
    };
    EXPECT_EQ(below(BaseDirectory::app_data, "db/cache.sqlite"),
              "/home/ann/.local/share/com.halvenor.mobility/db/cache.sqlite");
    // An absolute path takes the place of the base for an ordinary directory. Resources differ:
    // their paths stay below the base, with the root written as _root_, each ".." as _up_ and "."
    // dropped, so "../x/./y" becomes "_up_/x/y".
    EXPECT_EQ(below(BaseDirectory::app_data, "/etc/passwd"), "/etc/passwd");
    EXPECT_EQ(below(BaseDirectory::app_data, ""), "/home/ann/.local/share/com.halvenor.mobility");
    EXPECT_EQ(below(BaseDirectory::resource, "../x/./y"), "/opt/hv/bin/_up_/x/y");
    EXPECT_EQ(below(BaseDirectory::resource, "/etc"), "/opt/hv/bin/_root_/etc");
    EXPECT_EQ(below(BaseDirectory::resource, "icons/32x32.png"), "/opt/hv/bin/icons/32x32.png");
    // An unknown base stays an error even when a path is given.
    EXPECT_EQ(below(BaseDirectory::runtime, "x"), "unknown path");
}

struct PathFamilyTest : ::testing::Test {
    PathFamilyTest() {
        // Runs after the members below are initialised, so the family already exists when the home
        // is filled in. That works because the family looks at the fake when a command is called.
        fake.environment = {{"HOME", "/home/ann"}};
        fake.files["/home/ann/.config/user-dirs.dirs"] = all_user_dirs;
    }
    // Must stay the first member: the family is built from callbacks into it, and the caller from
    // the family. Destruction runs the other way, so the fake goes last.
    FakeSystem fake;
    std::unique_ptr<bridge::CommandFamily> family = make_path_family(fake.facts(), fake.system());
    testing::FamilyCaller caller{*family};
};

TEST_F(PathFamilyTest, CommandsAnswerThroughTheTable) {
    EXPECT_EQ(caller.value("resolve_directory", {{"directory", 14}, {"path", "db/cache.sqlite"}}),
              "/home/ann/.local/share/com.halvenor.mobility/db/cache.sqlite");
    // A null path counts as no path, the same as leaving it out.
    EXPECT_EQ(caller.value("resolve_directory", {{"directory", 21}, {"path", nullptr}}),
              "/home/ann");
    EXPECT_EQ(caller.value("resolve_directory", {{"directory", 22}}), "<failure: unknown path>");
    // Each absolute element starts afresh, so /foo/bar is dropped and only /tmp/file and baz
    // count.
    EXPECT_EQ(caller.value("resolve", {{"paths", {"/foo/bar", "/tmp/file", "baz"}}}),
              "/tmp/file/baz");
    // Relative elements start from the current directory, /home/ann/rides, and ".." takes off its
    // last part.
    EXPECT_EQ(caller.value("resolve", {{"paths", {"..", "x"}}}), "/home/ann/x");
    // The trailing slash is kept, while "b/.." cancels out.
    EXPECT_EQ(caller.value("normalize", {{"path", "a/b/../c/"}}), "a/c/");
    EXPECT_EQ(caller.value("join", {{"paths", {"a", "b/", "../c"}}}), "a/c");
    // An empty list is valid and names the current directory.
    EXPECT_EQ(caller.value("join", {{"paths", json::array()}}), ".");
    EXPECT_EQ(caller.value("dirname", {{"path", "a/b/c"}}), "a/b");
    EXPECT_EQ(caller.value("dirname", {{"path", "/"}}), "<failure: path does not have a parent>");
    EXPECT_EQ(caller.value("extname", {{"path", "archive.tar.gz"}}), "gz");
    // A name whose only dot comes first has no extension.
    EXPECT_EQ(caller.value("extname", {{"path", ".bashrc"}}),
              "<failure: path does not have an extension>");
    EXPECT_EQ(caller.value("basename", {{"path", "notes.txt"}, {"ext", ".txt"}}), "notes");
    EXPECT_EQ(caller.value("basename", {{"path", "notes.txt"}, {"ext", nullptr}}), "notes.txt");
    EXPECT_EQ(caller.value("basename", {{"path", "/"}}),
              "<failure: path does not have a basename>");
    EXPECT_EQ(caller.value("is_absolute", {{"path", "/a"}}), true);
    EXPECT_EQ(caller.value("is_absolute", {{"path", "a"}}), false);
}

TEST_F(PathFamilyTest, ResolveReportsAnUnreadableCurrentDirectory) {
    // Set after the family was built; the current directory is read when the command runs, and the
    // error text reaches the caller unchanged.
    fake.cwd =
        unexpected(std::string("could not read the current directory: No such file or directory "
                               "(os error 2)"));
    EXPECT_EQ(caller.failure("resolve", {{"paths", {"a"}}}),
              "could not read the current directory: No such file or directory (os error 2)");
}

TEST_F(PathFamilyTest, InvalidArgumentTexts) {
    const std::string all =
        "expected one of: 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, "
        "17, 18, 19, 20, 21, 22, 23";
    const std::string directory = "invalid args `directory` for command `resolve_directory`: ";
    // 0 and 24 lie just outside the valid range. 65537 is 65536 + 1, so a code cut down to 16 bits
    // would pass for 1. A number that is no valid code lists the codes, while a value of another
    // type gets the JSON library's text. A wrong element in `paths` is reported under the
    // argument's name, without its index. Null is refused for the required path of is_absolute,
    // although the optional path of resolve_directory accepts it.
    const std::pair<std::pair<const char*, json>, std::string> cases[] = {
        {{"resolve_directory", {{"directory", 0}}}, directory + "invalid value: 0, " + all},
        {{"resolve_directory", {{"directory", 24}}}, directory + "invalid value: 24, " + all},
        {{"resolve_directory", {{"directory", 65537}}}, directory + "invalid value: 65537, " + all},
        {{"resolve_directory", {{"directory", -1}}}, directory + "invalid value: -1, " + all},
        {{"resolve_directory", {{"directory", 1.5}}}, directory + "invalid value: 1.5, " + all},
        {{"resolve_directory", {{"directory", "14"}}},
         directory + "[json.exception.type_error.302] type must be number, but is string"},
        {{"resolve_directory", {{"directory", true}}},
         directory + "[json.exception.type_error.302] type must be number, but is boolean"},
        {{"resolve_directory", json::object()},
         directory + "command resolve_directory missing required key directory"},
        {{"resolve_directory", {{"directory", 14}, {"path", 5}}},
         "invalid args `path` for command `resolve_directory`: [json.exception.type_error.302] "
         "type "
         "must be string, but is number"},
        {{"normalize", json::object()},
         "invalid args `path` for command `normalize`: command normalize missing required key "
         "path"},
        {{"join", {{"paths", "a"}}},
         "invalid args `paths` for command `join`: [json.exception.type_error.302] type must be "
         "array, "
         "but is string"},
        {{"resolve", {{"paths", {"a", 1}}}},
         "invalid args `paths` for command `resolve`: [json.exception.type_error.302] type must be "
         "string, but is number"},
        {{"basename", {{"path", "a"}, {"ext", 1}}},
         "invalid args `ext` for command `basename`: [json.exception.type_error.302] type must be "
         "string, but is number"},
        {{"is_absolute", {{"path", nullptr}}},
         "invalid args `path` for command `is_absolute`: [json.exception.type_error.302] type must "
         "be "
         "string, but is null"},
    };
    for (const auto& [input, text] : cases) {
        EXPECT_EQ(caller.failure(input.first, input.second), text)
            << input.first << " " << input.second;
    }
}

}  // namespace
}  // namespace halvenor::commands
