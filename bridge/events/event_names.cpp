/*
 * Joins the reserved prefix to a suffix, adding no separator, and leaves the name rule to the
 * shared text helper.
 */
#include "bridge/events/event_names.hpp"

#include "acl/reserved_names.hpp"
#include "bridge/support/text.hpp"

namespace halvenor::bridge {

std::string shell_event_name(std::string_view suffix) {
    std::string name(names::event_prefix);
    name += suffix;
    return name;
}

bool is_valid_event_name(std::string_view name) { return text::is_name_text(name); }

}  // namespace halvenor::bridge
