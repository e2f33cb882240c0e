/*
 * Creates the core command families and returns them without registering them or running their
 * setup. Facts such as name, version and identifier come from the manager's context, shared
 * services from the manager itself, and windowing access from the hosts passed in. The order of
 * the calls is the order of the returned list.
 */
#include "src/core/family_list.hpp"

#include "commands/app_family.hpp"
#include "commands/event_family.hpp"
#include "commands/image_family.hpp"
#include "commands/menu_family.hpp"
#include "commands/path_family.hpp"
#include "commands/webview_family.hpp"
#include "commands/window_family.hpp"

namespace halvenor {
namespace {

// The lookup function keeps a pointer to the manager, so the manager must outlive whatever holds
// these facts.
commands::PathFacts path_facts(AppManager& manager) {
    const config::Context& context = manager.context();
    // The environment record is registered after the families, so APPDIR is
    // looked up when a directory is resolved.
    return commands::PathFacts{context.config.identity.identifier, context.package.name,
                               [manager = &manager]() -> std::optional<std::string> {
                                   // Gives nullopt both when no environment record is registered
                                   // yet and when the record has no appdir. A later call sees a
                                   // record added in the meantime.
                                   auto environment = manager->state().get<EnvironmentRecord>();
                                   return environment ? environment->appdir : std::nullopt;
                               }};
}

commands::AppFacts app_facts(const config::Context& context) {
    return commands::AppFacts{context.package.name, context.package.version.to_string(),
                              context.config.identity.identifier};
}

}  // namespace

std::vector<std::unique_ptr<bridge::CommandFamily>> make_core_families(AppManager& manager,
                                                                       CoreHosts hosts) {
    const config::Context& context = manager.context();
    std::vector<std::unique_ptr<bridge::CommandFamily>> families;
    families.push_back(commands::make_path_family(path_facts(manager)));
    families.push_back(commands::make_event_family());
    // Two families share the window host. This call passes it without giving it up and the next
    // one moves it away; with the move first, the other family would receive a null pointer.
    families.push_back(commands::make_window_family(hosts.window));
    families.push_back(commands::make_webview_family(std::move(hosts.window)));
    families.push_back(commands::make_app_family(app_facts(context)));
    // The resources, image and menu families are all handed the manager's own resource tables.
    families.push_back(commands::make_resources_family(manager.resources()));
    families.push_back(commands::make_image_family(manager.resources()));
    families.push_back(commands::make_menu_family(commands::MenuFamilyDeps{
        manager.menu_factory(), manager.resources(), std::move(hosts.menu),
        commands::MenuFacts{context.package.name, context.package.version.to_string()}}));
    return families;
}

}  // namespace halvenor
