#include "src/families.hpp"

#include "bridge/channel.hpp"
#include "commands/event_family.hpp"
#include "commands/webview_family.hpp"
#include "commands/window_family.hpp"
#include "src/nav_menu.hpp"
#include "src/window_host.hpp"
#ifdef HALVENOR_TEST_FAMILY
#include "commands/test_family.hpp"
#endif

namespace halvenor {

void install_navigation_menu(Builder& builder) {
    builder.menu_builder = nav::build_menu;
    builder.menu_event_handlers.push_back(nav::handle_menu_event);
}

void install_menu_forwarder(AppHandle& handle) {
    std::weak_ptr<shell::EventLoop> loop = handle.loop();
    handle.runtime().set_menu_forwarder([loop](const std::string& item_id) {
        // A failure to post (the loop has closed) is ignored.
        if (auto strong = loop.lock()) strong->post(shell::MenuEvent{item_id});
    });
}

std::vector<std::unique_ptr<bridge::CommandFamily>> core_families(AppHandle& handle) {
    std::vector<std::unique_ptr<bridge::CommandFamily>> families;
#ifdef HALVENOR_TEST_FAMILY
    families.push_back(commands::make_test_family());
#endif
    families.push_back(commands::make_event_family());
    auto window_host = std::make_shared<ShellWindowHost>(handle.runtime(), handle.loop());
    families.push_back(commands::make_window_family(window_host));
    families.push_back(commands::make_webview_family(std::move(window_host)));
    return families;
}

void register_channel_state(AppManager& manager) {
    manager.state().manage(std::make_shared<bridge::ChannelDataQueue>());
}

std::unique_ptr<bridge::CommandFamily> channel_family(AppHandle& handle) {
    return std::make_unique<bridge::ChannelFamily>(
        handle.manager().state().get<bridge::ChannelDataQueue>());
}

}  // namespace halvenor
