#pragma once
// The `event` command family: page listeners (listen, unlisten), emissions
// from the page (emit, emit_to), the window events of the shell and the
// close decision. Its set-up makes the EventHub and registers it as shared
// state, so the rest of the program can emit through it.

#include <memory>

#include "bridge/protocol/family.hpp"

namespace halvenor::commands {

// The set-up fails when the family context carries no web-view table.
inline constexpr std::string_view event_family_needs_webviews =
    "the event family needs the application's web-view table";

std::unique_ptr<bridge::CommandFamily> make_event_family();

}  // namespace halvenor::commands
