/*
 * Wires the application's parts together: the navigation menu, the path of menu events into the
 * event loop, and the command families. core_families builds its list from the handle's manager,
 * runtime and loop. The channel family is made separately and takes its queue from the manager's
 * state, so register_channel_state has to run before channel_family.
 */
#include "src/families.hpp"

#include "bridge/channel.hpp"
#include "commands/app_family.hpp"
#include "commands/event_family.hpp"
#include "commands/image_family.hpp"
#include "commands/path_family.hpp"
#include "commands/webview_family.hpp"
#include "commands/window_family.hpp"
#include "src/nav_menu.hpp"
#include "src/window_host.hpp"
#ifdef HALVENOR_TEST_FAMILY
#include "commands/test_family.hpp"
#endif

namespace halvenor {

// The builder function is assigned, replacing an earlier one, while the event handler is appended
// beside those already there.
void install_navigation_menu(Builder& builder) {
    builder.menu_builder = nav::build_menu;
    builder.menu_event_handlers.push_back(nav::handle_menu_event);
}

void install_menu_forwarder(AppHandle& handle) {
    // Held weakly so that the forwarder does not keep the event loop alive; once the loop is gone,
    // menu events are dropped.
    std::weak_ptr<shell::EventLoop> loop = handle.loop();
    handle.runtime().set_menu_forwarder([loop](const std::string& item_id) {
        // A failure to post (the loop has closed) is ignored.
        if (auto strong = loop.lock()) strong->post(shell::MenuEvent{item_id});
    });
}

namespace {

// The result keeps a plain pointer to the manager for its lookup function, so the manager must
// outlive whatever holds these facts. Without an environment record the lookup gives nullopt.
commands::PathFacts path_facts(AppManager& manager) {
    const config::Context& context = manager.context();
    // The environment record is registered after the families, so APPDIR is
    // looked up when a directory is resolved.
    return commands::PathFacts{
        context.config.identity.identifier, context.package.name,
        [manager = &manager]() -> std::optional<std::string> {
            auto environment = manager->state().get<EnvironmentRecord>();
            return environment ? environment->appdir : std::nullopt;
        }};
}

// Passes the version on as text, in the form Version::to_string produces.
commands::AppFacts app_facts(const config::Context& context) {
    return commands::AppFacts{context.package.name, context.package.version.to_string(),
                              context.config.identity.identifier};
}

}  // namespace

std::vector<std::unique_ptr<bridge::CommandFamily>> core_families(AppHandle& handle) {
    AppManager& manager = handle.manager();
    std::vector<std::unique_ptr<bridge::CommandFamily>> families;
    families.push_back(commands::make_path_family(path_facts(manager)));
    families.push_back(commands::make_event_family());
    // The window and webview families share this one host: the first gets a copy of the pointer,
    // the second takes over the local one.
    auto window_host = std::make_shared<ShellWindowHost>(handle.runtime(), handle.loop());
    families.push_back(commands::make_window_family(window_host));
    families.push_back(commands::make_webview_family(std::move(window_host)));
    families.push_back(commands::make_app_family(app_facts(manager.context())));
    // The resources and image families are given the same manager's resources.
    families.push_back(commands::make_resources_family(manager.resources()));
    families.push_back(commands::make_image_family(manager.resources()));
#ifdef HALVENOR_TEST_FAMILY
    families.push_back(commands::make_test_family());
#endif
    return families;
}

void register_channel_state(AppManager& manager) {
    manager.state().manage(std::make_shared<bridge::ChannelDataQueue>());
}

// Uses the queue held in the manager's state instead of making its own, so other users of that
// state reach the same queue.
std::unique_ptr<bridge::CommandFamily> channel_family(AppHandle& handle) {
    return std::make_unique<bridge::ChannelFamily>(
        handle.manager().state().get<bridge::ChannelDataQueue>());
}

}  // namespace halvenor
