/*
 * Answers the page's path commands and turns numbered base directories into paths. A command's
 * handler checks its arguments, then calls either the text-only path rules or the one PathResolver
 * that the table shares. The resolver reaches the system only through the callables of its
 * PathSystem, which os_path_system fills with POSIX calls. A directory lookup combines environment
 * variables, the home directory, the user-dirs file or the executable's location. A directory that
 * cannot be determined travels as nullopt up to resolve_directory, which turns it into an error
 * text.
 */
#include "commands/path_family.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "acl/reserved_names.hpp"
#include "bridge/protocol/args.hpp"
#include "commands/answer.hpp"
#include "commands/path_rules.hpp"

namespace halvenor::commands {
namespace {

using bridge::Call;
using bridge::FamilyContext;
using nlohmann::json;

constexpr std::string_view user_dirs_file = "user-dirs.dirs";
constexpr std::string_view default_temp_directory = "/tmp";
constexpr std::string_view logs_directory = "logs";
constexpr std::string_view fonts_directory = "fonts";
// Relative to the executable's directory: for /usr/bin/app and a package named demo, the candidate
// is /usr/bin/../lib/demo.
constexpr std::string_view installed_resources = "../lib/";
constexpr std::string_view appdir_resources = "/usr/lib/";
constexpr std::string_view system_resources = "/usr/lib/";
constexpr const char* executable_link = "/proc/self/exe";
constexpr std::string_view current_directory_error = "could not read the current directory: ";

// Password-database lookups that report no buffer size start with this many
// bytes; a buffer that proves too small is doubled up to the limit.
constexpr std::size_t account_buffer_default = 512;
// Starting from 512, eleven doublings reach exactly this limit, so a buffer of 1048576 bytes is
// still tried before the lookup gives up.
constexpr std::size_t account_buffer_limit = 1 << 20;

// The number follows the text because strerror's wording can depend on the locale; the number
// stays the same.
std::string os_error_text(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// Retries only on ERANGE, the error for a buffer that is too small. An entry that is absent or has
// an empty home directory gives nullopt, so callers never receive an empty path from here.
std::optional<std::string> account_home_directory() {
    const long reported = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::size_t size = reported > 0 ? static_cast<std::size_t>(reported) : account_buffer_default;
    while (true) {
        std::vector<char> buffer(size);
        // The strings of the entry point into the buffer, which dies with this pass of the loop;
        // the result therefore has to be copied out before returning.
        passwd entry{};
        passwd* found = nullptr;
        const int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && size < account_buffer_limit) {
            size *= 2;
            continue;
        }
        // getpwuid_r reports a missing user as success with a null `found`, so the error code
        // alone does not settle it.
        if (error != 0 || !found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
        return std::string(found->pw_dir);
    }
}

// Reads a link's target as text, without resolving further links in it. Any readlink error gives
// nullopt.
std::optional<std::string> read_link(const char* path) {
    std::vector<char> buffer(PATH_MAX);
    while (true) {
        const ssize_t length = readlink(path, buffer.data(), buffer.size());
        if (length < 0) return std::nullopt;
        // readlink cuts a long target short without an error and adds no terminating zero. A
        // length equal to the buffer size may therefore mean a cut target, and only a strictly
        // smaller one is accepted; otherwise the buffer doubles and the link is read again.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Builds "1, 2, ..., 23" from the first and last code, so the error text follows these constants.
// The codes have to stay contiguous for the list to be true.
std::string directory_list() {
    std::string out;
    for (std::uint16_t code = first_directory_code; code <= last_directory_code; ++code) {
        if (!out.empty()) out += ", ";
        out += std::to_string(code);
    }
    return out;
}

// Separates two kinds of bad input: a value that is no number gets the conversion's own error,
// while a number that names no directory gets the list of valid codes.
Expected<BaseDirectory, std::string> directory_code(const Call& call) {
    constexpr std::string_view key = "directory";
    auto value = bridge::required_arg(call.command, call.request, key);
    if (!value) return unexpected(std::move(value).error());
    auto code = bridge::integer_value<std::uint16_t>(*value);
    if (!code && !value->is_number()) {
        return unexpected(bridge::invalid_args(key, call.command, code.error()));
    }
    // A number can fail in two ways: it does not convert to 16 unsigned bits, such as -1, or it
    // converts but lies outside 1 to 23, such as 24. `!code` has to come first, since the
    // comparisons read the converted value. Past this check the cast yields a declared enumerator.
    if (!code || *code < first_directory_code || *code > last_directory_code) {
        return unexpected(
            bridge::invalid_args(key, call.command, invalid_directory_error(value->dump())));
    }
    return static_cast<BaseDirectory>(*code);
}

// Runs `rule` over a required argument of type T.
template <class T, class Rule>
bridge::Handler with_arg(std::string_view key, Rule rule) {
    // The key and the rule are captured by value because the handler outlives this call. The key
    // is only a view, so its text must live as long as the handler; the string literals passed
    // below do.
    return answering([key, rule](const Call& call, FamilyContext&) {
        auto value = bridge::arg<T>(call.command, call.request, key);
        if (!value) return bridge::CallReply::fail(std::move(value).error());
        return reply(rule(*value));
    });
}

// Text results of the path rules as JSON results.
Expected<json, std::string> as_json(Expected<std::string, std::string> result) {
    if (!result) return unexpected(std::move(result).error());
    return json(std::move(*result));
}

// The command table of the family. Handlers that need the system hold their own shared_ptr to the
// resolver; the others are plain text functions.
class PathFamily final : public bridge::TableFamily {
public:
    PathFamily(PathFacts facts, PathSystem system)
        : TableFamily(names::family_path),
          m_resolver(std::make_shared<PathResolver>(std::move(facts), std::move(system))) {
        // A local copy of the pointer lets the lambdas capture the resolver without capturing
        // `this`. The resolver contains a once_flag and so cannot be copied, which is why it is
        // shared, and with it the remembered executable path.
        auto resolver = m_resolver;
        m_commands.emplace(
            "resolve_directory", answering([resolver](const Call& call, FamilyContext&) {
                auto base = directory_code(call);
                if (!base) return bridge::CallReply::fail(std::move(base).error());
                // Two layers are involved: the outer result tells whether the argument was well
                // formed, the inner optional whether it was given at all. Without a path the
                // answer is the base directory itself.
                auto path = bridge::optional<std::string>(call.command, call.request, "path");
                if (!path) return bridge::CallReply::fail(std::move(path).error());
                return reply(as_json(resolver->resolve_directory(*base, *path)));
            }));
        m_commands.emplace("resolve",
                           with_arg<std::vector<std::string>>(
                               "paths", [resolver](const std::vector<std::string>& paths) {
                                   return as_json(resolver->resolve(paths));
                               }));
        m_commands.emplace("normalize", with_arg<std::string>("path", [](const std::string& path) {
                               return Expected<json, std::string>(path_rules::normalize(path));
                           }));
        m_commands.emplace(
            "join",
            with_arg<std::vector<std::string>>("paths", [](const std::vector<std::string>& paths) {
                return Expected<json, std::string>(path_rules::join(paths));
            }));
        m_commands.emplace("dirname", with_arg<std::string>("path", [](const std::string& path) {
                               return as_json(path_rules::dirname(path));
                           }));
        m_commands.emplace("extname", with_arg<std::string>("path", [](const std::string& path) {
                               return as_json(path_rules::extname(path));
                           }));
        m_commands.emplace(
            "basename", answering([](const Call& call, FamilyContext&) {
                auto path = bridge::arg<std::string>(call.command, call.request, "path");
                if (!path) return bridge::CallReply::fail(std::move(path).error());
                // `ext` may be left out, so this command reads its arguments itself instead of
                // using with_arg, which handles a single required one.
                auto ext = bridge::optional<std::string>(call.command, call.request, "ext");
                if (!ext) return bridge::CallReply::fail(std::move(ext).error());
                return reply(as_json(path_rules::basename(*path, *ext)));
            }));
        m_commands.emplace("is_absolute",
                           with_arg<std::string>("path", [](const std::string& path) {
                               return Expected<json, std::string>(path_rules::is_absolute(path));
                           }));
    }


    // A read-only `path` object on the bridge object's plugins: the platform's
    // path separator and list delimiter.
    std::string init_script() const override {
        const json constants = {{"sep", path_separator}, {"delimiter", path_delimiter}};
        // The names and values are inserted through dump(), which quotes and escapes them as
        // script literals. The bridge object and its `plugins` must exist before this script runs.
        // defineProperty makes the property read-only and not configurable, and freeze protects
        // the two members; running the script twice in one page would throw.
        return "Object.defineProperty(window[" + json(names::bridge_object).dump() +
               "].plugins, 'path', { value: Object.freeze(" + constants.dump() + ") });";
    }

private:
    std::shared_ptr<PathResolver> m_resolver;
};

}  // namespace

std::string invalid_directory_error(std::string_view value) {
    // The list is built on the first call and reused afterwards; initialization of a local static
    // is thread-safe.
    static const std::string list = directory_list();
    return "invalid value: " + std::string(value) + ", expected one of: " + list;
}

// Connects the resolver to the real system. Apart from the current directory, failures are
// reported without a reason, as nullopt or false.
PathSystem os_path_system() {
    PathSystem system;
    system.environment = process_environment();
    system.account_home = &account_home_directory;
    system.executable_path = [] { return read_link(executable_link); };
    system.read_file = [](const std::string& path) -> std::optional<std::string> {
        std::ifstream file(path, std::ios::binary);
        if (!file) return std::nullopt;
        std::ostringstream text;
        // An empty file inserts nothing and sets a failure flag on `text`, but str() still gives
        // an empty string. An empty file thus differs from one that cannot be opened, which gives
        // nullopt.
        text << file.rdbuf();
        return text.str();
    };
    system.exists = [](const std::string& path) {
        struct stat info {};
        // stat follows symbolic links, so a dangling link counts as missing, and so does a path
        // that may not be searched.
        return ::stat(path.c_str(), &info) == 0;
    };
    system.canonical = [](const std::string& path) -> std::optional<std::string> {
        // With a null second argument realpath allocates the result with malloc, so it has to be
        // released with free rather than delete.
        std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr),
                                                             &std::free);
        if (!resolved) return std::nullopt;
        return std::string(resolved.get());
    };
    system.current_directory = []() -> Expected<std::string, std::string> {
        // With a null buffer and size 0 the C library allocates as much as the path needs; the
        // result is likewise owned through free.
        std::unique_ptr<char, decltype(&std::free)> path(getcwd(nullptr, 0), &std::free);
        if (!path) return unexpected(std::string(current_directory_error) + os_error_text(errno));
        return std::string(path.get());
    };
    return system;
}

PathResolver::PathResolver(PathFacts facts, PathSystem system)
    : m_facts(std::move(facts)), m_system(std::move(system)) {}

// A non-empty HOME wins over the account entry and is taken as it stands, even when relative. An
// empty one counts as unset.
std::optional<std::string> PathResolver::home() const {
    if (auto home = m_system.environment("HOME"); home && !home->empty()) return home;
    return m_system.account_home();
}

// An XDG variable counts only when it holds an absolute path.
std::optional<std::string> PathResolver::xdg(const char* variable) const {
    // An empty value does not start with "/", so unset, empty and relative values all end in
    // nullopt.
    auto value = m_system.environment(variable);
    if (value && path_rules::is_absolute(*value)) return value;
    return std::nullopt;
}

// Looks up home only when the variable does not count, so an absolute XDG value works even without
// a home directory. With home /home/u and XDG_DATA_HOME set to "data", the relative value is
// ignored and the result is /home/u/.local/share.
std::optional<std::string> PathResolver::xdg_or_home(const char* variable,
                                                     std::string_view fallback) const {
    if (auto value = xdg(variable)) return value;
    auto home_directory = home();
    if (!home_directory) return std::nullopt;
    return path_rules::push(std::move(*home_directory), fallback);
}

// Takes the middle part of the key, such as MUSIC for XDG_MUSIC_DIR. There is no built-in default:
// a missing file or a missing entry gives nullopt. The file is read again on each call, so changes
// to it take effect without a restart.
std::optional<std::string> PathResolver::user_directory(std::string_view name) const {
    // Home is required even when XDG_CONFIG_HOME locates the file, because "$HOME/" values inside
    // it are placed below home.
    auto home_directory = home();
    if (!home_directory) return std::nullopt;
    auto config = xdg("XDG_CONFIG_HOME");
    const std::string file = path_rules::push(
        config ? *config : path_rules::push(*home_directory, ".config"), user_dirs_file);
    auto text = m_system.read_file(file);
    if (!text) return std::nullopt;
    auto dirs = path_rules::parse_user_dirs(*text, *home_directory);
    auto found = dirs.find(std::string(name));
    if (found == dirs.end()) return std::nullopt;
    return found->second;
}

const std::optional<std::string>& PathResolver::executable_path() const {
    // Concurrent first callers wait for one lookup. A nullopt is remembered too, so a failed
    // lookup is not repeated; the returned reference stays valid as long as the resolver.
    std::call_once(m_executable_once, [this] { m_executable = m_system.executable_path(); });
    return m_executable;
}

// Tries, in order, a build tree, the lib directory beside the executable's directory, APPDIR and
// the system location. The last two are returned without checking that they exist.
std::optional<std::string> PathResolver::resource_directory() const {
    const auto& executable = executable_path();
    if (!executable) return std::nullopt;
    auto directory = path_rules::dirname(*executable);
    if (!directory) return std::nullopt;

    // A development build runs from its CMake build tree.
    std::optional<std::string> level = *directory;
    // For /b/x/y/app this checks /b/x/y, /b/x and /b. It ends early at the root, where dirname has
    // no parent to give. A hit returns the executable's own directory, not the level at which the
    // marker was found.
    for (int up = 0; up < 3 && level; ++up) {
        if (m_system.exists(path_rules::push(*level, development_build_marker))) return *directory;
        auto parent = path_rules::dirname(*level);
        level = parent ? std::optional<std::string>(*parent) : std::nullopt;
    }

    const std::string installed =
        path_rules::push(*directory, std::string(installed_resources) + m_facts.package_name);
    if (m_system.exists(installed)) {
        // Turns /usr/bin/../lib/demo into /usr/lib/demo. If that fails, the path with ".." in it
        // is still usable.
        if (auto canonical = m_system.canonical(installed)) return canonical;
        return installed;
    }
    if (auto appdir = m_facts.appdir ? m_facts.appdir() : std::nullopt) {
        // Plain concatenation is needed: the appended part starts with "/", and push would let it
        // replace the APPDIR value.
        return *appdir + std::string(appdir_resources) + m_facts.package_name;
    }
    return std::string(system_resources) + m_facts.package_name;
}

std::optional<std::string> PathResolver::directory(BaseDirectory base) const {
    // Passes a missing parent through and otherwise pushes the names one after another: parent
    // /home/u/.local/share with {id, "logs"} gives /home/u/.local/share/<id>/logs.
    auto below = [](std::optional<std::string> parent,
                    std::initializer_list<std::string_view> names) -> std::optional<std::string> {
        if (!parent) return std::nullopt;
        for (std::string_view name : names) parent = path_rules::push(std::move(*parent), name);
        return parent;
    };
    const std::string_view id = m_facts.identifier;
    // There is no default label, so a compiler can warn when a new enumerator is left out. A new
    // one also needs last_directory_code raised, or directory_code rejects it.
    switch (base) {
        case BaseDirectory::audio:
            return user_directory("MUSIC");
        case BaseDirectory::cache:
            return xdg_or_home("XDG_CACHE_HOME", ".cache");
        case BaseDirectory::config:
            return xdg_or_home("XDG_CONFIG_HOME", ".config");
        case BaseDirectory::data:
        case BaseDirectory::local_data:
            return xdg_or_home("XDG_DATA_HOME", ".local/share");
        case BaseDirectory::document:
            return user_directory("DOCUMENTS");
        case BaseDirectory::download:
            return user_directory("DOWNLOAD");
        case BaseDirectory::picture:
            return user_directory("PICTURES");
        case BaseDirectory::public_share:
            return user_directory("PUBLICSHARE");
        case BaseDirectory::video:
            return user_directory("VIDEOS");
        case BaseDirectory::resource:
            return resource_directory();
        case BaseDirectory::temp: {
            // An empty value names no directory, so it counts as unset.
            auto temp = m_system.environment("TMPDIR");
            return temp && !temp->empty() ? *temp : std::string(default_temp_directory);
        }
        case BaseDirectory::app_config:
            return below(directory(BaseDirectory::config), {id});
        case BaseDirectory::app_data:
            return below(directory(BaseDirectory::data), {id});
        case BaseDirectory::app_local_data:
            return below(directory(BaseDirectory::local_data), {id});
        case BaseDirectory::app_cache:
            return below(directory(BaseDirectory::cache), {id});
        case BaseDirectory::app_log:
            return below(directory(BaseDirectory::local_data), {id, logs_directory});
        case BaseDirectory::desktop:
            return user_directory("DESKTOP");
        case BaseDirectory::executable:
            return xdg_or_home("XDG_BIN_HOME", ".local/bin");
        case BaseDirectory::font:
            return below(directory(BaseDirectory::data), {fonts_directory});
        case BaseDirectory::home:
            return home();
        case BaseDirectory::runtime:
            // Has no fallback below home: without an absolute XDG_RUNTIME_DIR the directory is
            // unknown.
            return xdg("XDG_RUNTIME_DIR");
        case BaseDirectory::template_:
            return user_directory("TEMPLATES");
    }
    return std::nullopt;
}

Expected<std::string, std::string> PathResolver::resolve_directory(
    BaseDirectory base, const std::optional<std::string>& path) const {
    auto found = directory(base);
    if (!found) return unexpected(std::string(unknown_path_error));
    if (!path) return std::move(*found);
    // Below the resource directory the page's path cannot climb out or name
    // a root of its own.
    if (base == BaseDirectory::resource) {
        // The rewritten path never starts with "/", so push cannot replace the base. For example,
        // "../a" becomes "_up_/a" below the resource directory.
        return path_rules::push(std::move(*found), path_rules::resource_relative(*path));
    }
    return path_rules::push(std::move(*found), *path);
}

Expected<std::string, std::string> PathResolver::resolve(
    const std::vector<std::string>& paths) const {
    // The current directory is read first in any case, so a failure here is reported even when an
    // absolute element would have replaced it.
    auto current = m_system.current_directory();
    if (!current) return unexpected(std::move(current).error());
    return path_rules::resolve(*current, paths);
}

std::unique_ptr<bridge::CommandFamily> make_path_family(PathFacts facts, PathSystem system) {
    return std::make_unique<PathFamily>(std::move(facts), std::move(system));
}

}  // namespace halvenor::commands
