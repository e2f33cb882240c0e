/*
 * Fills the page-script templates with values already turned into script text. Text that needs
 * quoting goes through js_string and numbers become decimal digits, while target JSON and the
 * payload expression are inserted just as the caller prepared them. The functions keep no state
 * and only return text; for a delivery, EventHub::deliver passes that text to post_script.
 */
#include "bridge/events/event_scripts.hpp"

#include "acl/reserved_names.hpp"
#include "bridge/protocol/json_text.hpp"
#include "bridge/protocol/page_sources.hpp"
#include "bridge/protocol/script_template.hpp"

namespace halvenor::bridge {

std::string payload_text(const nlohmann::json* payload) {
    // An absent payload and a JSON null both give the text null, so the page cannot tell them
    // apart.
    if (!payload) return "null";
    return safe_dump(*payload);
}

std::string registration_script(std::string_view target_json, std::string_view event, EventId id,
                                std::uint32_t handler) {
    // The target is inserted unquoted, so it must already be JSON text such as target_json writes.
    return render_script(page_source::register_listener,
                         {{"BRIDGE", js_string(names::bridge_object)},
                          {"INTERNALS", js_string(names::bridge_internals)},
                          {"EVENT", js_string(event)},
                          {"ID", std::to_string(id)},
                          {"TARGET", target_json},
                          {"HANDLER_ID", std::to_string(handler)}});
}

std::string delivery_script(std::string_view event, std::string_view payload_expression,
                            std::span<const EventId> ids) {
    std::string id_list;
    // Eleven bytes per id covers ten digits and a comma; longer ids would only make the string
    // grow.
    id_list.reserve(ids.size() * 11);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Ids 3 and 7 give "3,7", with no trailing comma.
        if (i) id_list += ',';
        id_list += std::to_string(ids[i]);
    }
    // The two names go between single quotes as they are: the name rule
    // keeps quotes, backslashes and line breaks out of them.
    return render_script(page_source::deliver_event,
                         {{"LISTENERS_FUNCTION_TEXT", names::listeners_function},
                          {"EVENT_TEXT", event},
                          {"PAYLOAD", payload_expression},
                          {"IDS", id_list}});
}

std::string event_internals_script() {
    // Bound when the document starts, before any page script can run.
    return render_script(page_source::event_internals,
                         {{"BRIDGE", js_string(names::bridge_object)},
                          {"EVENT_INTERNALS", js_string(names::event_internals)},
                          {"LISTENERS_OBJECT", js_string(names::listeners_object)}});
}

}  // namespace halvenor::bridge
