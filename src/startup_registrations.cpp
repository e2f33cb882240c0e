/*
 * Supplies what start-up registers: menu hooks on the Builder, a forwarder on the runtime, the
 * command families and the channel queue. The order of calls matters: the menu hooks go in before
 * the manager takes over the Builder, and register_channel_state must run before channel_family,
 * which looks the queue up in the same shared state.
 */
#include "src/startup_registrations.hpp"

#include "bridge/protocol/channel.hpp"
#include "src/core/family_list.hpp"
#include "src/wiring/nav_menu.hpp"
#include "src/wiring/shell_menu_host.hpp"
#include "src/wiring/shell_window_host.hpp"
#ifdef HALVENOR_TEST_FAMILY
#include "commands/test_family.hpp"
#endif

namespace halvenor {

void install_navigation_menu(Builder& builder) {
    builder.menu_builder = nav::build_menu;
    builder.menu_event_handlers.push_back(nav::handle_menu_event);
}

void install_menu_forwarder(AppHandle& handle) {
    // The forwarder holds only a weak pointer, so it does not keep the loop alive; once the loop
    // is gone, lock() gives null and the activation is dropped.
    std::weak_ptr<shell::EventLoop> loop = handle.loop();
    handle.runtime().set_menu_forwarder([loop](const std::string& item_id) {
        // A failure to post (the loop has closed) is ignored.
        if (auto strong = loop.lock()) strong->post(shell::MenuEvent{item_id});
    });
}

std::vector<std::unique_ptr<bridge::CommandFamily>> program_families(AppHandle& handle) {
    AppManager& manager = handle.manager();
    CoreHosts hosts;
    hosts.window = std::make_shared<ShellWindowHost>(handle.runtime(), handle.loop());
    hosts.menu = std::make_shared<ShellMenuHost>(handle.runtime(), handle.loop(), manager.menus());
    std::vector<std::unique_ptr<bridge::CommandFamily>> families =
        make_core_families(manager, std::move(hosts));
#ifdef HALVENOR_TEST_FAMILY
    families.push_back(commands::make_test_family());
#endif
    return families;
}

void register_channel_state(AppManager& manager) {
    manager.state().manage(std::make_shared<bridge::ChannelDataQueue>(manager.documents()));
}

Expected<std::unique_ptr<bridge::CommandFamily>, Error> channel_family(AppHandle& handle) {
    auto queue =
        handle.manager().state().require<bridge::ChannelDataQueue>(bridge::channel_queue_name);
    // A queue that was never registered becomes a State error for the caller to report.
    if (!queue) return unexpected(Error("State", std::move(queue).error()));
    return std::unique_ptr<bridge::CommandFamily>(
        std::make_unique<bridge::ChannelFamily>(std::move(*queue)));
}

}  // namespace halvenor
