#pragma once
// The reviewed list of the commands granted by default,
// acl/granted_commands.txt (its path comes from the build). The tests of the
// catalog, the authority and the router compare against it rather than
// against counts of their own.

#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvenor::granted_list {

// The list's command identifiers in its order, which is byte-wise ascending
// without repeats. Lines starting with '#' and empty lines are not entries.
// Throws when the file cannot be read, holds no entry or is out of order.
inline std::vector<std::string> commands() {
    constexpr const char* path = HALVENOR_GRANTED_COMMANDS_FILE;
    std::ifstream file(path);
    if (!file) throw std::runtime_error(std::string("cannot read ") + path);
    std::vector<std::string> listed;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line.starts_with('#')) continue;
        if (!listed.empty() && !(listed.back() < line)) {
            throw std::runtime_error(std::string(path) + ": \"" + line +
                                     "\" is out of byte order or repeated");
        }
        listed.push_back(std::move(line));
    }
    if (listed.empty()) throw std::runtime_error(std::string(path) + " lists no command");
    return listed;
}

// The command names the list grants in one family: "plugin:<family>|<name>".
inline std::set<std::string> commands_of(std::string_view family) {
    const std::string prefix = "plugin:" + std::string(family) + "|";
    std::set<std::string> names;
    for (const std::string& command : commands()) {
        if (command.starts_with(prefix)) names.insert(command.substr(prefix.size()));
    }
    return names;
}

}  // namespace halvenor::granted_list
