#pragma once
// The compiled-in permission catalog: for every command of every command family one
// permission that allows it and one that denies it, grouped into default sets, with the
// top-level set "core:default" gathering the default sets of all families. The catalog is
// data only; run-time decisions read the allow table that its expansion produces.

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvenor::acl {

// Spellings of the identifier forms used throughout the catalog.
inline constexpr std::string_view core_manifest_key = "core";
inline constexpr std::string_view family_manifest_prefix = "core:";
inline constexpr std::string_view default_set_identifier = "default";
inline constexpr std::string_view top_level_default_set = "core:default";
inline constexpr std::string_view allow_prefix = "allow-";
inline constexpr std::string_view deny_prefix = "deny-";
inline constexpr std::string_view command_prefix = "plugin:";
inline constexpr char command_separator = '|';
inline constexpr char identifier_separator = ':';

// One allow- or deny- permission.
struct Permission {
    std::string identifier;  // short identifier, e.g. "allow-inner-size"
    std::vector<std::string> commands_allow;
    std::vector<std::string> commands_deny;
};

struct PermissionSet {
    std::string identifier;   // "default"
    std::string description;  // "" in this client
    // Members in stored order: short identifiers of the same manifest, or full identifiers
    // ("core:window:default") of another manifest.
    std::vector<std::string> permissions;
};

struct Manifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission, std::less<>> permissions;         // by short identifier
    std::map<std::string, PermissionSet, std::less<>> permission_sets;  // sets other than default
    std::optional<nlohmann::json> global_scope_schema;

    const Permission* find_permission(std::string_view short_id) const;
    // "default" finds the default set; any other identifier is looked up among the other sets.
    const PermissionSet* find_set(std::string_view set_id) const;
};

// By manifest key, byte-wise ascending.
using Catalog = std::map<std::string, Manifest, std::less<>>;

// The command names of one family in catalog order; empty for an unknown family.
std::span<const std::string_view> family_commands(std::string_view family);
// The catalogued family names in byte-wise ascending order.
std::span<const std::string_view> family_names();

enum class Effect { allow, deny };

// "allow-" or "deny-" followed by the command name with every underscore turned into a hyphen.
std::string permission_identifier(Effect effect, std::string_view command);
// "plugin:" + family + "|" + command, the identifier under which the page calls a command.
std::string command_identifier(std::string_view family, std::string_view command);

// The compiled-in catalog: the top-level manifest and one manifest per family.
Catalog build_catalog();

// Command identifiers ("plugin:<family>|<command>") in expansion order.
struct Expansion {
    std::vector<std::string> allowed;
    std::vector<std::string> denied;
};

// Expands a full identifier such as "core:default", "core:window:default" or
// "core:window:allow-inner-size" into the commands it allows and denies. Throws
// std::invalid_argument when the identifier, or any set member reached from it, names nothing
// in the catalog, or when a set contains itself through its members.
Expansion expand(const Catalog& catalog, std::string_view full_identifier);

}  // namespace halvenor::acl
