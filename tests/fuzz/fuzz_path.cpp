// The path commands: the eight path-arithmetic and directory commands called
// with a fuzzed body (the first byte picks the command, the rest is the JSON
// body), then the text rules they are built on applied to fuzzed texts
// directly. The outcome is a reply, never a crash; a resource path never
// leaves the resource directory.

#include "bridge/protocol/call_reader.hpp"
#include "commands/path_family.hpp"
#include "commands/path_rules.hpp"
#include "fuzz_router.hpp"

using namespace halvenor;
namespace rules = commands::path_rules;

namespace {

constexpr std::string_view commands_[] = {
    "resolve_directory", "resolve", "normalize", "join",
    "dirname",           "extname", "basename",  "is_absolute"};
constexpr std::string_view resource_directory = "/opt/hv/lib/Halvenor Private Hire";

std::optional<bridge::CallReply> call(bridge::CommandFamily& family, std::string_view command,
                                      nlohmann::json body) {
    StateRegistry state;
    bridge::TaskPool tasks;
    fuzz::ScriptRecorder scripts;
    bridge::DocumentTracker documents;
    bridge::FamilyContext context{state, tasks, scripts, documents};
    bridge::CallRequest request;
    request.command = "plugin:path|" + std::string(command);
    request.body = std::move(body);
    std::optional<bridge::CallReply> reply;
    const bridge::Handler* handler = family.find(command);
    FUZZ_CHECK(handler != nullptr);
    (*handler)(bridge::Call{std::string(command),
                            std::move(request),
                            bridge::CallerInfo{"main", "main", ""},
                            {},
                            bridge::Responder(
                                [&reply](bridge::CallReply answer) { reply = std::move(answer); })},
               context);
    return reply;
}

bool has_up_component(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::string_view command = commands_[input.byte() % std::size(commands_)];
    const std::string_view rest = input.rest();

    if (auto body = bridge::parse_page_json(rest)) {
        static const auto family = commands::make_path_family(
            commands::PathFacts{"com.halvenor.mobility", "Halvenor Private Hire",
                                [] { return std::optional<std::string>(); }},
            fuzz::fake_path_system());
        auto reply = call(*family, command, std::move(*body));
        FUZZ_CHECK(reply.has_value());
    }

    // The text rules on the raw text, split at NUL bytes into path elements.
    fuzz::Input texts(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
    std::vector<std::string> elements;
    while (!texts.empty() && elements.size() < 8) elements.emplace_back(texts.field());
    const std::string first = elements.empty() ? std::string() : elements.front();

    (void)rules::normalize(first);
    (void)rules::normalize_components(first);
    (void)rules::join(elements);
    const std::string resolved = rules::resolve("/home/fuzz", elements);
    FUZZ_CHECK(rules::is_absolute(resolved));
    (void)rules::push("/home/fuzz", first);
    (void)rules::file_name(first);
    (void)rules::dirname(first);
    (void)rules::extname(first);
    (void)rules::basename(first, elements.size() > 1 ? std::optional(elements[1]) : std::nullopt);
    (void)rules::parse_user_dirs(first, "/home/fuzz");

    // Whatever the page names, a resource path stays below the directory.
    const std::string relative = rules::resource_relative(first);
    FUZZ_CHECK(!rules::is_absolute(relative));
    FUZZ_CHECK(!has_up_component(relative));
    const std::string inside = rules::push(std::string(resource_directory), relative);
    FUZZ_CHECK(inside.starts_with(resource_directory));
    static const commands::PathResolver resolver(
        commands::PathFacts{"com.halvenor.mobility", "Halvenor Private Hire",
                            [] { return std::optional<std::string>(); }},
        fuzz::fake_path_system());
    const auto directory = resolver.resource_directory();
    const auto below = resolver.resolve_directory(commands::BaseDirectory::resource, first);
    if (directory && below) FUZZ_CHECK(below->starts_with(*directory));
    return 0;
}
