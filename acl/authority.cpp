#include "acl/authority.hpp"

#include <glib.h>

#include <algorithm>
#include <utility>

namespace halvenor::acl {

namespace {

struct CompiledGlobDeleter {
    void operator()(GPatternSpec* compiled) const noexcept { g_pattern_spec_free(compiled); }
};
using CompiledGlobPtr = std::unique_ptr<GPatternSpec, CompiledGlobDeleter>;

// A glob pattern ('*' and '?') compiled once and matched against whole texts.
class GlobPattern {
  public:
    explicit GlobPattern(const std::string& pattern)
        : m_compiled(g_pattern_spec_new(pattern.c_str())) {}

    bool matches(std::string_view text) const {
        // The matcher reads NUL-terminated UTF-8. Validation with an explicit length also
        // rejects embedded NULs, which would otherwise cut the text short and let it match on
        // its prefix alone; invalid UTF-8 is outside what the matcher accepts at all.
        if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) {
            return false;
        }
        const std::string terminated(text);
        return g_pattern_spec_match(m_compiled.get(), terminated.size(), terminated.c_str(),
                                    nullptr) != FALSE;
    }

  private:
    CompiledGlobPtr m_compiled;
};

std::vector<GlobPattern> compile_all(const std::vector<std::string>& patterns) {
    std::vector<GlobPattern> compiled;
    compiled.reserve(patterns.size());
    for (const std::string& pattern : patterns) {
        compiled.emplace_back(pattern);
    }
    return compiled;
}

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view text) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [text](const GlobPattern& pattern) { return pattern.matches(text); });
}

// A grant together with its patterns in compiled form.
struct CompiledGrant {
    explicit CompiledGrant(const CommandGrant& source)
        : grant(source),
          windows(compile_all(source.windows)),
          webviews(compile_all(source.webviews)) {
        if (!source.context.local) {
            url.emplace(source.context.url_pattern);
        }
    }

    // A local grant covers local origins only; a remote grant covers remote origins whose URL
    // matches its pattern.
    bool covers_origin(const RequestOrigin& origin) const {
        if (grant.context.local) {
            return origin.local;
        }
        return !origin.local && url && url->matches(origin.url);
    }

    bool covers_labels(std::string_view window_label, std::string_view webview_label) const {
        return any_matches(webviews, webview_label) || any_matches(windows, window_label);
    }

    CommandGrant grant;
    std::vector<GlobPattern> windows;
    std::vector<GlobPattern> webviews;
    std::optional<GlobPattern> url;
};

// A command's grants, compiled, and all of them as one shared list: what a
// call gets when every grant covers it, as it nearly always does.
struct CompiledEntry {
    std::vector<CompiledGrant> compiled;
    Grants all;
};

using CompiledTable = std::map<std::string, CompiledEntry, std::less<>>;

CompiledTable compile_table(const AllowTable& table) {
    CompiledTable compiled;
    for (const auto& [command, grants] : table) {
        CompiledEntry entry;
        entry.compiled.reserve(grants.size());
        for (const CommandGrant& grant : grants) {
            entry.compiled.emplace_back(grant);
        }
        entry.all = std::make_shared<const std::vector<CommandGrant>>(grants);
        compiled.emplace(command, std::move(entry));
    }
    return compiled;
}

}  // namespace

struct CommandAuthority::CompiledTables {
    CompiledTable allow;
    CompiledTable deny;
};

ResolvedTables resolve_default_tables(const Catalog& catalog) {
    const Expansion expansion = expand(catalog, top_level_default_set);
    const CommandGrant main_window_grant{
        GrantContext{true, {}}, {std::string(main_window_label)}, {}, std::nullopt};

    ResolvedTables tables;
    for (const std::string& command : expansion.allowed) {
        tables.allow.try_emplace(command, std::vector<CommandGrant>{main_window_grant});
    }
    for (const std::string& command : expansion.denied) {
        tables.deny.try_emplace(command, std::vector<CommandGrant>{main_window_grant});
    }
    return tables;
}

CommandAuthority::CommandAuthority(Catalog catalog, ResolvedTables tables)
    : m_catalog(std::move(catalog)),
      m_tables(std::move(tables)),
      m_compiled(std::make_unique<const CompiledTables>(
          CompiledTables{compile_table(m_tables.allow), compile_table(m_tables.deny)})) {}

CommandAuthority::~CommandAuthority() = default;
CommandAuthority::CommandAuthority(CommandAuthority&&) noexcept = default;
CommandAuthority& CommandAuthority::operator=(CommandAuthority&&) noexcept = default;

Grants CommandAuthority::authorize(std::string_view command, std::string_view window_label,
                                   std::string_view webview_label,
                                   const RequestOrigin& origin) const {
    // A deny entry refuses the command for every origin one of its grants covers, whatever
    // the labels.
    if (const auto denied = m_compiled->deny.find(command); denied != m_compiled->deny.end()) {
        const auto& grants = denied->second.compiled;
        if (std::any_of(grants.begin(), grants.end(), [&origin](const CompiledGrant& grant) {
                return grant.covers_origin(origin);
            })) {
            return nullptr;
        }
    }

    const auto allowed = m_compiled->allow.find(command);
    if (allowed == m_compiled->allow.end()) {
        return nullptr;
    }
    const std::vector<CompiledGrant>& grants = allowed->second.compiled;
    const auto covers = [&](const CompiledGrant& grant) {
        return grant.covers_origin(origin) && grant.covers_labels(window_label, webview_label);
    };
    if (std::all_of(grants.begin(), grants.end(), covers)) {
        return grants.empty() ? nullptr : allowed->second.all;
    }
    std::vector<CommandGrant> matching;
    for (const CompiledGrant& grant : grants) {
        if (covers(grant)) matching.push_back(grant.grant);
    }
    if (matching.empty()) {
        return nullptr;
    }
    return std::make_shared<const std::vector<CommandGrant>>(std::move(matching));
}

const Catalog& CommandAuthority::catalog() const { return m_catalog; }
const AllowTable& CommandAuthority::allow_table() const { return m_tables.allow; }
const DenyTable& CommandAuthority::deny_table() const { return m_tables.deny; }
bool CommandAuthority::has_app_manifest() const { return m_tables.has_app_manifest; }

}  // namespace halvenor::acl
