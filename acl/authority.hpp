#pragma once
// The command authority: decides, for every call the page makes, whether the calling page may
// run the named command, from the allow and deny tables alone.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acl/catalog.hpp"

namespace halvenor::acl {

// Which origins a grant covers: local pages, or remote pages whose URL matches `url_pattern`
// (a glob matched against the whole request URL).
struct GrantContext {
    bool local = true;
    std::string url_pattern;  // used only when !local
};

struct CommandGrant {
    GrantContext context;
    std::vector<std::string> windows;   // glob patterns matched against the whole window label
    std::vector<std::string> webviews;  // glob patterns matched against the whole web-view label
    std::optional<std::uint64_t> scope_id;
};

// By command identifier ("plugin:<family>|<command>"), byte-wise ascending.
using AllowTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;
using DenyTable = AllowTable;

// The grants a call was authorized by, shared with the authority's tables
// (a call's grants are read, never changed); null when the call is refused.
using Grants = std::shared_ptr<const std::vector<CommandGrant>>;

struct ResolvedTables {
    AllowTable allow;
    DenyTable deny;
    bool has_app_manifest = false;
};

// The window label under which the client's one window and its web view run.
inline constexpr std::string_view main_window_label = "main";

// The tables of this client: every command allowed by the expansion of "core:default" gets
// one grant for local pages in the window labelled "main" (no web-view patterns, no scope);
// every command it denies gets the same grant in the deny table.
ResolvedTables resolve_default_tables(const Catalog& catalog);

// Where a call comes from. `url` is kept for remote origins only.
struct RequestOrigin {
    bool local = true;
    std::string url;
};

class CommandAuthority {
  public:
    // Takes ownership of the catalog and the tables and compiles every glob pattern once.
    CommandAuthority(Catalog catalog, ResolvedTables tables);
    ~CommandAuthority();
    CommandAuthority(CommandAuthority&&) noexcept;
    CommandAuthority& operator=(CommandAuthority&&) noexcept;
    CommandAuthority(const CommandAuthority&) = delete;
    CommandAuthority& operator=(const CommandAuthority&) = delete;

    // Null means refused; otherwise every matching grant of the allow table, in table order.
    // The identifier is compared whole and case-sensitively.
    Grants authorize(std::string_view command, std::string_view window_label,
                     std::string_view webview_label, const RequestOrigin& origin) const;

    const Catalog& catalog() const;
    const AllowTable& allow_table() const;
    const DenyTable& deny_table() const;
    bool has_app_manifest() const;

  private:
    struct CompiledTables;

    Catalog m_catalog;
    ResolvedTables m_tables;
    std::unique_ptr<const CompiledTables> m_compiled;
};

}  // namespace halvenor::acl
