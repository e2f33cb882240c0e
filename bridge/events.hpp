#pragma once
// The event channel's display-free core, in one include: event names
// (event_names.hpp), targets and the rules that decide which listeners an
// emission reaches (event_target.hpp), the page listener registry
// (listener_registry.hpp), the scripts that register, deliver and remove
// listeners in a page (event_scripts.hpp), the hub that walks the
// application's web views to deliver an emission (event_hub.hpp), and what
// the shell's window events become on the page (window_emission.hpp).
// Code that needs only one of them includes that header alone.

#include "bridge/event_hub.hpp"
#include "bridge/event_names.hpp"
#include "bridge/event_scripts.hpp"
#include "bridge/event_target.hpp"
#include "bridge/listener_registry.hpp"
#include "bridge/window_emission.hpp"
