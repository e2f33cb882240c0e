#include "commands/app_family.hpp"

#include <array>
#include <utility>

#include "acl/reserved_names.hpp"
#include "commands/answer.hpp"

namespace halvenor::commands {

// The package-format marker. A packaging step finds these 27 bytes in the
// executable file and rewrites the last three (DEB, RPM, APP, MSI, NSS), so
// they must be there exactly once, contiguous and unchanged by the compiler:
// the storage is a volatile object of external linkage marked as used, which
// the compiler must emit as written and may never read at compile time, so
// `bundle_type` reads whatever the file holds when the program runs. Its
// bytes are spelled from the reserved-names constant one by one, which keeps
// a second copy of the text (a string literal) out of the program.
namespace marker {

constexpr std::size_t size = names::package_format_marker.size();
static_assert(size == 27 && names::package_format_prefix.size() == 24 &&
              names::package_format_marker.starts_with(names::package_format_prefix));

struct Bytes {
    char text[size];
};

template <std::size_t... I>
constexpr Bytes spell(std::index_sequence<I...>) {
    return Bytes{{names::package_format_marker[I]...}};
}

extern const volatile Bytes storage;
[[gnu::used]] const volatile Bytes storage = spell(std::make_index_sequence<size>{});

}  // namespace marker

namespace {

using bridge::Call;
using bridge::CallReply;
using bridge::FamilyContext;
using nlohmann::json;

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> package_formats = {{
    {"DEB", "deb"},
    {"RPM", "rpm"},
    {"APP", "appimage"},
    {"MSI", "msi"},
    {"NSS", "nsis"},
}};

class AppFamily final : public bridge::TableFamily {
public:
    explicit AppFamily(AppFacts facts) : TableFamily(names::family_app) {
        // The facts never change, so their replies are made once.
        const json name = facts.name;
        const json version = facts.version;
        const json identifier = facts.identifier;
        auto constant = [](json value) {
            return answering([value = std::move(value)](const Call&, FamilyContext&) {
                return CallReply::ok(value);
            });
        };
        m_commands.emplace("name", constant(name));
        m_commands.emplace("version", constant(version));
        m_commands.emplace("identifier", constant(identifier));
        m_commands.emplace(names::shell_version_command, constant(window_shell_version));
        m_commands.emplace("supports_multiple_windows", constant(true));
        m_commands.emplace("bundle_type", answering([](const Call&, FamilyContext&) {
                               auto type = bundle_type_of(package_format_marker());
                               return CallReply::ok(type ? json(*type) : json(nullptr));
                           }));
        // register_listener and remove_listener are granted but not handled
        // here, so the router answers that the command was not found.
    }
};

}  // namespace

std::optional<std::string> bundle_type_of(std::string_view text) {
    if (text.size() != marker::size || !text.starts_with(names::package_format_prefix)) {
        return std::nullopt;
    }
    const std::string_view code = text.substr(names::package_format_prefix.size());
    for (const auto& [marker_code, type] : package_formats) {
        if (code == marker_code) return std::string(type);
    }
    return std::nullopt;
}

std::string package_format_marker() {
    std::string text(marker::size, '\0');
    for (std::size_t i = 0; i < marker::size; ++i) text[i] = marker::storage.text[i];
    return text;
}

std::unique_ptr<bridge::CommandFamily> make_app_family(AppFacts facts) {
    return std::make_unique<AppFamily>(std::move(facts));
}

}  // namespace halvenor::commands
