// Prints the command identifiers of the client's allow table, one per line,
// as the permission catalog's expansion produces them. The end-to-end tests
// take the list of granted commands from here instead of a copy of their own.

#include <cstdio>

#include "acl/authority.hpp"
#include "acl/catalog.hpp"

int main() {
    const halvenor::acl::ResolvedTables tables =
        halvenor::acl::resolve_default_tables(halvenor::acl::build_catalog());
    for (const auto& [command, grants] : tables.allow) std::printf("%s\n", command.c_str());
    return 0;
}
