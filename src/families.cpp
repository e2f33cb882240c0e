#include "src/families.hpp"

namespace halvenor {

void install_navigation_menu(Builder&) {}

void install_menu_forwarder(AppHandle&) {}

std::vector<std::unique_ptr<bridge::CommandFamily>> core_families(AppHandle&) { return {}; }

void register_channel_state(AppManager&) {}

std::unique_ptr<bridge::CommandFamily> channel_family(AppHandle&) { return nullptr; }

}  // namespace halvenor
