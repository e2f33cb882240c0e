#pragma once
// Event targets: which emissions a listener wants, or where an emission goes;
// their JSON form; and the rules that decide which listeners an emission
// reaches.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "bridge/support/expected.hpp"

namespace halvenor::bridge {

// Which emissions a listener wants, or where an emission goes.
struct EventTarget {
    enum class Kind { any, any_label, app, window, webview, webview_window };
    Kind kind = Kind::any;
    std::string label;  // the labelled kinds only

    static EventTarget any() { return {}; }
    static EventTarget app() { return {Kind::app, {}}; }
    static EventTarget any_label(std::string label) { return {Kind::any_label, std::move(label)}; }
    static EventTarget window(std::string label) { return {Kind::window, std::move(label)}; }
    static EventTarget webview(std::string label) { return {Kind::webview, std::move(label)}; }
    static EventTarget webview_window(std::string label) {
        return {Kind::webview_window, std::move(label)};
    }
    bool has_label() const { return kind != Kind::any && kind != Kind::app; }
    friend bool operator==(const EventTarget&, const EventTarget&) = default;
};

// Compact JSON with `kind` first and `label` second, e.g.
// {"kind":"Window","label":"main"}.
std::string target_json(const EventTarget& target);

// Reads one of the six target forms. Members other than `kind` and `label`
// are ignored; the error is the reader's text for what is wrong.
Expected<EventTarget, std::string> parse_target(const nlohmann::json& value);

// emit_to: does an emission to `emitted` reach a listener registered with
// `entry`? An `Any` listener is reached by everything.
bool target_reaches(const EventTarget& emitted, const EventTarget& entry);

// Emission to a window: `Any` listeners and those registered for the window
// as `Window` or `WebviewWindow` with its label. `AnyLabel` ones are not.
bool window_rule_reaches(std::string_view window_label, const EventTarget& entry);

// A close-requested listener with this target holds the labelled window open.
bool holds_window_open(std::string_view window_label, const EventTarget& entry);

// Which listeners of the name an emission reaches.
class EventFilter {
  public:
    static EventFilter none() { return EventFilter(Kind::none, {}); }
    // emit_to; an `Any` target is the same as no filter.
    static EventFilter to(EventTarget target) {
        return target.kind == EventTarget::Kind::any ? none()
                                                     : EventFilter(Kind::target, std::move(target));
    }
    static EventFilter to_window(std::string label) {
        return EventFilter(Kind::window, EventTarget::window(std::move(label)));
    }
    bool passes(const EventTarget& entry) const;

  private:
    enum class Kind { none, target, window };
    EventFilter(Kind kind, EventTarget target) : m_kind(kind), m_target(std::move(target)) {}
    Kind m_kind;
    EventTarget m_target;
};

}  // namespace halvenor::bridge
