/*
 * Answers page queries about windows and monitors and builds the drag-region script. Two constant
 * tables pair command names with functions: one kind turns a window's state into JSON, the other
 * asks the host about monitors. The constructor loops over both tables, then adds by hand the
 * commands that fit neither. At call time the work is queued on the task pool, where it settles
 * the label if it needs one, queries the host and returns JSON or a failure text. The script calls
 * back into the maximize command, so the name it uses must match the one registered here.
 */
#include "commands/window_family.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "acl/reserved_names.hpp"
#include "bridge/protocol/args.hpp"
#include "bridge/protocol/json_text.hpp"
#include "bridge/protocol/page_sources.hpp"
#include "bridge/protocol/script_template.hpp"
#include "commands/window_values.hpp"

namespace halvenor::commands {
namespace {

using bridge::js_string;

using bridge::Call;
using bridge::CallReply;
using bridge::FamilyContext;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view theme_light = "light";
constexpr std::string_view theme_dark = "dark";

// Both the full geometry and the work area are converted with this monitor's own scale factor. The
// members keep the order written here, because ordered_json preserves insertion order.
ordered_json monitor_json(const MonitorState& monitor) {
    const int scale = monitor.scale_factor;
    // The reported factor never falls below 1.0: a scale of 0 is written as 1.0, and 2 as 2.0. The
    // size and position helpers get the scale as it came.
    return ordered_json{
        {"name", monitor.name ? ordered_json(*monitor.name) : ordered_json(nullptr)},
        {"size", size_json(monitor.geometry, scale)},
        {"position", position_json(monitor.geometry, scale)},
        {"workArea", ordered_json{{"position", position_json(monitor.work_area, scale)},
                                  {"size", size_json(monitor.work_area, scale)}}},
        {"scaleFactor", static_cast<double>(std::max(1, scale))},
    };
}

// Having no monitor is a valid answer and becomes null, not a failure.
ordered_json optional_monitor_json(const std::optional<MonitorState>& monitor) {
    return monitor ? monitor_json(*monitor) : ordered_json(nullptr);
}

// A coordinate of monitor_from_point: any JSON number, truncated toward zero
// and clamped to the signed 32-bit range.
Expected<int, std::string> point_coordinate(const Call& call, std::string_view key) {
    auto value = bridge::required_arg_ref(call.command, call.request, key);
    if (!value) return unexpected(std::move(value).error());
    const json& number = **value;
    if (!number.is_number()) {
        // The reader's own text for the same mismatch; booleans, which it
        // would convert, are refused too.
        return unexpected(bridge::invalid_args(
            key, call.command,
            json::type_error::create(
                302, "type must be number, but is " + std::string(number.type_name()), &number)
                .what()));
    }
    // The clamp must come before the cast, since converting a double outside the range of int is
    // undefined. So 12.9 gives 12, -2.7 gives -2 and 3000000000 gives 2147483647.
    const double truncated = std::trunc(number.get<double>());
    constexpr double low = std::numeric_limits<std::int32_t>::min();
    constexpr double high = std::numeric_limits<std::int32_t>::max();
    return static_cast<int>(std::clamp(truncated, low, high));
}

// Commands that answer from one read of the window's state.
using StateAnswer = ordered_json (*)(const WindowState&);
// One row of the table below. The answer is a plain function pointer, which a lambda without
// captures converts to, so the table can be constexpr.
struct StateQuery {
    std::string_view name;
    StateAnswer answer;
};

// A new row is enough to register a query, as the constructor walks this table. The inner and
// outer rows differ only in the rectangle they pass; the window's scale factor goes with it for
// the conversion to physical pixels.
constexpr StateQuery state_queries[] = {
    {"inner_size", [](const WindowState& s) { return size_json(s.inner, s.scale_factor); }},
    {"outer_size", [](const WindowState& s) { return size_json(s.outer, s.scale_factor); }},
    {"inner_position", [](const WindowState& s) { return position_json(s.inner, s.scale_factor); }},
    {"outer_position", [](const WindowState& s) { return position_json(s.outer, s.scale_factor); }},
    // The integer factor, written as a floating-point number (1.0, 2.0).
    {"scale_factor",
     [](const WindowState& s) { return ordered_json(static_cast<double>(s.scale_factor)); }},
    {"is_fullscreen", [](const WindowState& s) { return ordered_json(s.fullscreen); }},
    {"is_minimized", [](const WindowState& s) { return ordered_json(s.minimized); }},
    {"is_maximized", [](const WindowState& s) { return ordered_json(s.maximized); }},
    {"is_focused", [](const WindowState& s) { return ordered_json(s.focused); }},
    {"is_decorated", [](const WindowState& s) { return ordered_json(s.decorated); }},
    {"is_resizable", [](const WindowState& s) { return ordered_json(s.resizable); }},
    {"is_maximizable", [](const WindowState& s) { return ordered_json(s.maximizable); }},
    {"is_minimizable", [](const WindowState& s) { return ordered_json(s.minimizable); }},
    {"is_closable", [](const WindowState& s) { return ordered_json(s.closable); }},
    {"is_visible", [](const WindowState& s) { return ordered_json(s.visible); }},
    {"is_enabled", [](const WindowState& s) { return ordered_json(s.enabled); }},
    {"is_always_on_top", [](const WindowState& s) { return ordered_json(s.always_on_top); }},
    {"title", [](const WindowState& s) { return ordered_json(s.title); }},
};

// Commands that read the monitors of the window's display.
using MonitorAnswer = HostResult<ordered_json> (*)(WindowHost&, const std::string& label);
// Unlike a state query, this function gets the host and the label and makes its own host call, so
// it can return an error as well as a value.
struct MonitorQuery {
    std::string_view name;
    MonitorAnswer answer;
};

// Calls to_json only on a value and passes an error through unchanged, so its not_found flag still
// reaches answer(). The value type is deduced, which lets one helper serve window states, optional
// monitors and monitor lists.
template <class T, class F>
HostResult<ordered_json> convert(HostResult<T> result, F to_json) {
    if (!result) return unexpected(std::move(result).error());
    return to_json(*result);
}

constexpr MonitorQuery monitor_queries[] = {
    {"current_monitor",
     [](WindowHost& host, const std::string& label) {
         return convert(host.current_monitor(label), optional_monitor_json);
     }},
    {"primary_monitor",
     [](WindowHost& host, const std::string& label) {
         return convert(host.primary_monitor(label), optional_monitor_json);
     }},
    {"available_monitors",
     [](WindowHost& host, const std::string& label) {
         // The list starts as an explicit array, so a display without monitors answers an empty
         // array, not null.
         return convert(host.available_monitors(label), [](const std::vector<MonitorState>& all) {
             ordered_json list = ordered_json::array();
             for (const MonitorState& monitor : all) list.push_back(monitor_json(monitor));
             return list;
         });
     }},
};

// Last step for the table queries and monitor_from_point: a value becomes the JSON reply, and a
// label that matched nothing becomes the fixed window text.
CallReply answer(const HostResult<ordered_json>& result) {
    return result ? json_reply(*result) : host_failure(result.error(), window_not_found_error);
}

class WindowFamily final : public bridge::TableFamily {
  public:
    explicit WindowFamily(std::shared_ptr<WindowHost> window_host)
        : TableFamily(names::family_window), m_host(std::move(window_host)) {
        // The function pointer is copied into the handler. Each call reads the window's state once
        // and hands that snapshot over, so the members of one answer belong together.
        for (const StateQuery& query : state_queries) {
            add(query.name, [answer_with = query.answer](WindowHost& host, const Call& call) {
                auto label = label_arg(call, call.caller.window_label);
                if (!label) return CallReply::fail(label.error());
                return answer(convert(host.window(*label), answer_with));
            });
        }
        for (const MonitorQuery& query : monitor_queries) {
            add(query.name, [answer_with = query.answer](WindowHost& host, const Call& call) {
                auto label = label_arg(call, call.caller.window_label);
                if (!label) return CallReply::fail(label.error());
                return answer(answer_with(host, *label));
            });
        }
        add("monitor_from_point", [](WindowHost& host, const Call& call) {
            auto label = label_arg(call, call.caller.window_label);
            if (!label) return CallReply::fail(label.error());
            // x is checked before y, so if both are wrong the page hears only about x.
            auto x = point_coordinate(call, "x");
            if (!x) return CallReply::fail(x.error());
            auto y = point_coordinate(call, "y");
            if (!y) return CallReply::fail(y.error());
            return answer(convert(host.monitor_at_point(*label, *x, *y), optional_monitor_json));
        });
        add("theme", [](WindowHost& host, const Call& call) {
            auto label = label_arg(call, call.caller.window_label);
            if (!label) return CallReply::fail(label.error());
            // The window is looked up first, so an unknown label fails before the slow desktop
            // query. That query runs only when the window has no theme of its own.
            auto window = host.window(*label);
            if (!window) return host_failure(window.error(), window_not_found_error);
            // The portal is asked here, on the worker: it may take seconds.
            const bridge::ThemeChoice theme = window->theme ? *window->theme : host.desktop_theme();
            // Any choice other than dark is written as light, so the page gets one of two strings.
            return json_reply(
                std::string(theme == bridge::ThemeChoice::dark ? theme_dark : theme_light));
        });
        add("cursor_position", [](WindowHost& host, const Call& call) {
            auto label = label_arg(call, call.caller.window_label);
            if (!label) return CallReply::fail(label.error());
            auto position = host.cursor_position(*label);
            if (!position) return host_failure(position.error(), window_not_found_error);
            // The host call succeeded here but found no pointer to report. That is a failure with
            // its own text, unlike a missing monitor, which answers null.
            if (!*position) return CallReply::fail(std::string(cursor_position_error));
            return json_reply(ordered_json{{"x", (*position)->x}, {"y", (*position)->y}});
        });
        add("get_all_windows", [](WindowHost& host, const Call&) {
            auto labels = host.window_labels();
            if (!labels) return host_failure(labels.error(), window_not_found_error);
            return json_reply(ordered_json(*labels));
        });
        add("internal_toggle_maximize", [](WindowHost& host, const Call& call) {
            auto label = label_arg(call, call.caller.window_label);
            if (!label) return CallReply::fail(label.error());
            auto toggled = host.toggle_maximize(*label);
            if (!toggled) return host_failure(toggled.error(), window_not_found_error);
            // The reply is null whether or not the window changed, so the page cannot tell from it
            // that a window was left alone.
            return CallReply::ok(nullptr);
        });
    }

    // Hands the family's page script to the bridge; it is built anew on each call.
    std::string init_script() const override { return drag_region_script(); }

  private:
    using Command = std::function<CallReply(WindowHost&, const Call&)>;

    // Every command runs as a task on the pool: what it asks of GTK waits
    // there for the event loop, never on the loop's own thread.
    void add(std::string_view command, Command run) {
        // Command is a std::function here because the table handlers capture their answer
        // function. The entry serves repeated calls, so host and run are copied into each task,
        // and the shared pointer keeps the host alive until that task is done.
        m_commands.emplace(
            command, [host = m_host, run = std::move(run)](Call call, FamilyContext& context) {
                spawn_command(std::move(call), context,
                              [host, run](const Call& queued) { return run(*host, queued); });
            });
    }

    std::shared_ptr<WindowHost> m_host;
};

}  // namespace

// The order of the tests matters. A window that cannot be resized is left alone even when
// maximized, while a maximized one can be restored even if it may not be maximized again. So
// (true, true, false) gives unmaximize, but (false, true, true) and (true, false, false) give
// none.
MaximizeAction maximize_action(bool resizable, bool maximized, bool maximizable) {
    if (!resizable) return MaximizeAction::none;
    if (maximized) return MaximizeAction::unmaximize;
    return maximizable ? MaximizeAction::maximize : MaximizeAction::none;
}

std::string drag_region_script() {
    // Builds a full command name as a script string. With a family name of window, start_dragging
    // becomes plugin:window|start_dragging.
    const auto command = [](std::string_view name) {
        return js_string("plugin:" + std::string(names::family_window) + "|" + std::string(name));
    };
    // The keys must match the placeholders in the page source, and the maximize name must match
    // the one given to add() in the constructor.
    return bridge::render_script(bridge::page_source::drag_region,
                                 {{"BRIDGE", js_string(names::bridge_object)},
                                  {"ATTRIBUTE", js_string(names::drag_region_attribute)},
                                  {"DRAG", command("start_dragging")},
                                  {"MAXIMIZE", command("internal_toggle_maximize")}});
}

std::unique_ptr<bridge::CommandFamily> make_window_family(std::shared_ptr<WindowHost> host) {
    return std::make_unique<WindowFamily>(std::move(host));
}

}  // namespace halvenor::commands
