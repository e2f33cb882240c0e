#pragma once
// What one program registers at start-up: the navigation menu, the
// menu-activation forwarder, the command families and the shared state they
// need. Compiled for each program, since the test-only family is compiled into
// some programs only.

#include <memory>
#include <vector>

#include "bridge/protocol/family.hpp"
#include "src/core/app_manager.hpp"
#include "src/wiring/application.hpp"

namespace halvenor {

// Installs the navigation menu's builder and its menu-event handler.
void install_navigation_menu(Builder& builder);

// Every menu-item activation, from any menu, becomes a user event on the loop.
void install_menu_forwarder(AppHandle& handle);

// This program's command families in registration order: the core families
// (path, event, window, webview, app, resources, image, menu) over the GTK
// hosts, then the test-only family when it is compiled in.
std::vector<std::unique_ptr<bridge::CommandFamily>> program_families(AppHandle& handle);

// The channel-data queue, registered as shared state.
void register_channel_state(AppManager& manager);

// The channel family, registered last; an error when the channel-data
// queue it serves is not registered yet.
Expected<std::unique_ptr<bridge::CommandFamily>, Error> channel_family(AppHandle& handle);

}  // namespace halvenor
