/*
 * Converts event targets to and from JSON and decides which listeners an emission reaches. One
 * table of kind names serves the writer, the parser and the parser's error text, so the three
 * agree on spelling. EventHub::deliver asks EventFilter::passes about each listener's target, and
 * passes chooses between the emit_to rule and the window rule.
 */
#include "bridge/events/event_target.hpp"

#include <algorithm>
#include <iterator>

#include "bridge/protocol/json_text.hpp"
#include "bridge/protocol/reader_errors.hpp"

namespace halvenor::bridge {
namespace {

using nlohmann::json;

constexpr std::string_view kind_any = "Any";
constexpr std::string_view kind_any_label = "AnyLabel";
constexpr std::string_view kind_app = "App";
constexpr std::string_view kind_window = "Window";
constexpr std::string_view kind_webview = "Webview";
constexpr std::string_view kind_webview_window = "WebviewWindow";

// Row order is the order in which the error text lists the names. A new kind needs a row here, or
// kind_name would write it as Any and parse_target would refuse its name.
constexpr std::pair<EventTarget::Kind, std::string_view> kind_names[] = {
    {EventTarget::Kind::any, kind_any},
    {EventTarget::Kind::any_label, kind_any_label},
    {EventTarget::Kind::app, kind_app},
    {EventTarget::Kind::window, kind_window},
    {EventTarget::Kind::webview, kind_webview},
    {EventTarget::Kind::webview_window, kind_webview_window},
};

std::string_view kind_name(EventTarget::Kind kind) {
    for (const auto& [value, name] : kind_names) {
        if (value == kind) return name;
    }
    return kind_any;
}

std::string unknown_kind_error(std::string_view kind) {
    std::string text = "unknown variant `" + std::string(kind) + "`, expected one of ";
    bool first = true;
    for (const auto& [value, name] : kind_names) {
        if (!first) text += ", ";
        text += "`" + std::string(name) + "`";
        first = false;
    }
    return text;
}

}  // namespace

std::string target_json(const EventTarget& target) {
    // The kind name comes from the table and needs no escaping; the label may hold any characters,
    // so js_string quotes it.
    std::string text = "{\"kind\":\"" + std::string(kind_name(target.kind)) + "\"";
    if (target.has_label()) text += ",\"label\":" + js_string(target.label);
    text += "}";
    return text;
}

Expected<EventTarget, std::string> parse_target(const json& value) {
    if (!value.is_object()) {
        return unexpected(invalid_type(value, "an event target"));
    }
    const auto kind = value.find("kind");
    if (kind == value.end()) return unexpected(missing_field("kind"));
    // This check must come before get_ref, which throws when the value is not a string.
    if (!kind->is_string()) return unexpected(invalid_field_type("kind", *kind, "a string"));
    const std::string& name = kind->get_ref<const std::string&>();
    // The match is exact, so "window" in lower case is refused.
    const auto known = std::find_if(std::begin(kind_names), std::end(kind_names),
                                    [&](const auto& entry) { return entry.second == name; });
    if (known == std::end(kind_names)) return unexpected(unknown_kind_error(name));
    EventTarget target{known->first, {}};
    // For Any and App a label member is not even looked at: {"kind":"App","label":5} parses as App
    // with an empty label.
    if (target.has_label()) {
        const auto label = value.find("label");
        if (label == value.end()) return unexpected(missing_field("label"));
        if (!label->is_string()) return unexpected(invalid_field_type("label", *label, "a string"));
        target.label = label->get<std::string>();
    }
    return target;
}

bool target_reaches(const EventTarget& emitted, const EventTarget& entry) {
    using Kind = EventTarget::Kind;
    if (entry.kind == Kind::any || emitted.kind == Kind::any) return true;
    if (emitted.kind == Kind::app) return entry.kind == Kind::app;
    // Without the has_label test, an App entry, whose label is empty, would match an AnyLabel
    // emission with an empty label.
    if (!entry.has_label() || entry.label != emitted.label) return false;
    // Same label from here on: AnyLabel on either side matches every labelled
    // kind; otherwise the kinds must agree.
    return emitted.kind == Kind::any_label || entry.kind == Kind::any_label ||
           entry.kind == emitted.kind;
}

// An Any listener hears the window's events but does not hold the window open, which is why
// window_rule_reaches tests for it separately.
bool holds_window_open(std::string_view window_label, const EventTarget& entry) {
    return (entry.kind == EventTarget::Kind::window ||
            entry.kind == EventTarget::Kind::webview_window) &&
           entry.label == window_label;
}

bool window_rule_reaches(std::string_view window_label, const EventTarget& entry) {
    return entry.kind == EventTarget::Kind::any || holds_window_open(window_label, entry);
}

bool EventFilter::passes(const EventTarget& entry) const {
    switch (m_kind) {
        case Kind::none:
            return true;
        case Kind::target:
            return target_reaches(m_target, entry);
        case Kind::window:
            // Only the label of the stored target matters here, since the window rule accepts both
            // Window and WebviewWindow listeners.
            return window_rule_reaches(m_target.label, entry);
    }
    return false;
}

}  // namespace halvenor::bridge
