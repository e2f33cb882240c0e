#pragma once
// The event channel's display-free core, in one include: event names
// (event_names.hpp), targets and the rules that decide which listeners an
// emission reaches (event_target.hpp), the page listener registry
// (listener_registry.hpp), the scripts that register, deliver and remove
// listeners in a page (event_scripts.hpp), the hub that walks the
// application's web views to deliver an emission (event_hub.hpp), and what
// the shell's window events become on the page (window_emission.hpp).
// Code that needs only one of them includes that header alone.

#include "bridge/events/event_hub.hpp"
#include "bridge/events/event_names.hpp"
#include "bridge/events/event_scripts.hpp"
#include "bridge/events/event_target.hpp"
#include "bridge/events/listener_registry.hpp"
#include "bridge/events/window_emission.hpp"
