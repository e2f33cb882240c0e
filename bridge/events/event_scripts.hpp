#pragma once
// The scripts that register, deliver and remove event listeners in a page
// (rendered from bridge/page/register_listener.js, deliver_event.js and
// event_internals.js), and the payload text they carry.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "bridge/events/listener_registry.hpp"

namespace halvenor::bridge {

// The payload as JSON text: null when absent. Text that is not valid UTF-8
// is written with replacement characters rather than failing.
std::string payload_text(const nlohmann::json* payload);

// Registration script: records the listener under its id in the document's
// listener table, through the bridge's own function.
std::string registration_script(std::string_view target_json, std::string_view event, EventId id,
                                std::uint32_t handler);

// Delivery script: hands the event to the page's delivery function with the
// ids of the listeners it reaches, all in one evaluation. The name must pass
// is_valid_event_name and the payload must be json_value_expression of the
// payload's JSON text: both go into the script as they are.
std::string delivery_script(std::string_view event, std::string_view payload_expression,
                            std::span<const EventId> ids);

// The event family's page object with `unregisterListener(event, eventId)`,
// which removes the listener's callback from the page (not its table entry,
// and not the native registration).
std::string event_internals_script();

}  // namespace halvenor::bridge
