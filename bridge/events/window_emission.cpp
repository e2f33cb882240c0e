/*
 * Turns a window event into the name and JSON text the page receives. The first switch returns
 * directly for everything except drags, which leaves to_any_label at its default of false. A drag
 * breaks out to the second switch, which picks name and payload by drag phase, and only there does
 * webview_window decide the delivery rule.
 */
#include "bridge/events/window_emission.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "bridge/events/event_names.hpp"
#include "bridge/protocol/json_text.hpp"
#include "bridge/windows/geometry.hpp"

namespace halvenor::bridge {
namespace {

using nlohmann::ordered_json;

// Shared by resizes and scale changes, so both report size alike: a logical 800 by 600 at scale
// factor 2 becomes 1600 by 1200.
ordered_json physical_size(const WindowEvent& event, int scale_factor) {
    // ordered_json writes width before height; the plain json type would sort the keys.
    return ordered_json{{"width", physical_length(event.width, scale_factor)},
                        {"height", physical_length(event.height, scale_factor)}};
}

// Drag positions are GTK's own numbers, written as floating-point JSON.
ordered_json drag_position(const WindowEvent& event) {
    return ordered_json{{"x", event.drag_x}, {"y", event.drag_y}};
}

}  // namespace

WindowEmission window_emission(const WindowEvent& event, bool webview_window) {
    using Kind = WindowEvent::Kind;
    namespace suffix = window_events;
    // The payload is JSON text, so an event without data carries the word null, not an empty
    // string.
    const std::string null = "null";
    switch (event.kind) {
        case Kind::resized:
            return {shell_event_name(suffix::resize),
                    safe_dump(physical_size(event, event.scale_factor))};
        case Kind::moved:
            return {
                shell_event_name(suffix::move),
                safe_dump(ordered_json{{"x", physical_coordinate(event.x, event.scale_factor)},
                                       {"y", physical_coordinate(event.y, event.scale_factor)}})};
        case Kind::close_requested:
            return {shell_event_name(suffix::close_requested), null};
        case Kind::destroyed:
            return {shell_event_name(suffix::destroyed), null};
        case Kind::focused:
            return {shell_event_name(event.focused ? suffix::focus : suffix::blur), null};
        case Kind::scale_factor_changed:
            // The factor is at least 1 here and is cast to double, so a factor of 2 is written as
            // 2.0.
            return {shell_event_name(suffix::scale_change),
                    safe_dump(ordered_json{
                        {"scaleFactor", static_cast<double>(std::max(1, event.scale_factor))},
                        {"size", physical_size(event, event.scale_factor)}})};
        case Kind::theme_changed:
            // The inner quotes make the payload a JSON string. Every theme other than dark is
            // reported as light.
            return {shell_event_name(suffix::theme_changed),
                    event.theme == ThemeChoice::dark ? "\"dark\"" : "\"light\""};
        case Kind::drag_drop:
            break;
    }
    WindowEmission emission;
    // Set before the switch so that all four drag phases carry it.
    emission.to_any_label = webview_window;
    switch (event.drag) {
        case DragKind::enter:
            emission.name = shell_event_name(suffix::drag_enter);
            emission.payload_json =
                safe_dump(ordered_json{{"paths", event.paths}, {"position", drag_position(event)}});
            break;
        // Only the position is sent while the drag moves; the paths go out on enter and again on
        // drop.
        case DragKind::over:
            emission.name = shell_event_name(suffix::drag_over);
            emission.payload_json = safe_dump(ordered_json{{"position", drag_position(event)}});
            break;
        case DragKind::drop:
            emission.name = shell_event_name(suffix::drag_drop);
            emission.payload_json =
                safe_dump(ordered_json{{"paths", event.paths}, {"position", drag_position(event)}});
            break;
        case DragKind::leave:
            emission.name = shell_event_name(suffix::drag_leave);
            emission.payload_json = null;
            break;
    }
    return emission;
}

}  // namespace halvenor::bridge
