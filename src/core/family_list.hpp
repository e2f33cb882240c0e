#pragma once
// The core command families the client registers, in registration order:
// path, event, window, webview, app, resources, image, menu. Display-free:
// what a family needs from the windowing runtime comes in as a host
// interface, so unit tests build exactly the product's families over fakes.

#include <memory>
#include <vector>

#include "bridge/protocol/family.hpp"
#include "commands/menu_host.hpp"
#include "commands/window_host.hpp"
#include "src/core/app_manager.hpp"

namespace halvenor {

struct CoreHosts {
    std::shared_ptr<commands::WindowHost> window;  // window and web-view families
    std::shared_ptr<commands::MenuHost> menu;
};

std::vector<std::unique_ptr<bridge::CommandFamily>> make_core_families(AppManager& manager,
                                                                       CoreHosts hosts);

}  // namespace halvenor
