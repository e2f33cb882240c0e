/*
 * Tests the window and web view command families against a fake host instead of real windows. A
 * test sets the fake's fields, sends a command through the fixture as the page would, and compares
 * the reply, whose success value is JSON text. The queries run on the task pool's workers, and the
 * fake records under its mutex the labels, points and threads that reached it, so a test can also
 * prove what was not asked. Two tables at the start cover the pixel arithmetic and the choice of
 * maximize action without any host.
 */
#include "commands/window_family.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "acl/catalog.hpp"
#include "acl/reserved_names.hpp"
#include "bridge/protocol/args.hpp"
#include "bridge/support/state_registry.hpp"
#include "bridge/support/task_pool.hpp"
#include "bridge/windows/geometry.hpp"
#include "commands/webview_family.hpp"
#include "family_call.hpp"

namespace halvenor::commands {
namespace {

using bridge::Call;
using bridge::CallerInfo;
using bridge::CallReply;
using bridge::CallRequest;
using bridge::FamilyContext;
using nlohmann::json;

// Scaling comes first, then rounding, then clamping. 1.25 at factor 2 is 2.5 and gives 3, where
// rounding first would give 2. Lengths end in the unsigned 32-bit range and coordinates in the
// signed one, so -5 at factor 3 is 0 as a length and -15 as a coordinate.
TEST(PhysicalPixels, RoundedAndClampedToTheTypeThePageReceives) {
    struct Case {
        double logical;
        int scale;
        std::int64_t length, coordinate;
    };
    constexpr std::int64_t u32_max = std::numeric_limits<std::uint32_t>::max();
    constexpr std::int64_t i32_max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t i32_min = std::numeric_limits<std::int32_t>::min();
    const Case cases[] = {
        {1200, 1, 1200, 1200},
        {1200, 2, 2400, 2400},
        {0, 2, 0, 0},
        {-5, 3, 0, -15},  // a negative size clamps to 0
        {0.5, 1, 1, 1},   // halves round away from zero
        {-2.5, 1, 0, -3},
        {2.4, 1, 2, 2},
        {1.25, 2, 3, 3},
        {7, 0, 7, 7},  // a factor below 1 counts as 1
        {7, -2, 7, 7},
        {2147483647, 3, u32_max, i32_max},
        {-2147483647, 2, 0, i32_min},
        {1e12, 1, u32_max, i32_max},
        {-1e12, 1, 0, i32_min},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(bridge::physical_length(test.logical, test.scale), test.length)
            << test.logical << " x " << test.scale;
        EXPECT_EQ(bridge::physical_coordinate(test.logical, test.scale), test.coordinate)
            << test.logical << " x " << test.scale;
    }
}

// The checks apply in the order of the name. A window that is not resizable gets no action
// whatever its other flags; a maximized one can be restored even when it is not maximizable; only
// then does the maximizable flag decide.
TEST(MaximizeAction, ResizableFirstThenMaximizedThenMaximizable) {
    struct Case {
        bool resizable, maximized, maximizable;
        MaximizeAction action;
    };
    const Case cases[] = {
        {true, false, true, MaximizeAction::maximize},
        {true, true, true, MaximizeAction::unmaximize},
        {true, true, false, MaximizeAction::unmaximize},
        {true, false, false, MaximizeAction::none},
        {false, false, true, MaximizeAction::none},
        {false, true, true, MaximizeAction::none},
        {false, true, false, MaximizeAction::none},
        {false, false, false, MaximizeAction::none},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(maximize_action(test.resizable, test.maximized, test.maximizable), test.action)
            << test.resizable << test.maximized << test.maximizable;
    }
}

// A host with one window, "win", holding one web view, "view". It records
// every label it is asked about and the thread that asked.
class FakeHost final : public WindowHost {
  public:
    WindowState state;
    std::optional<MonitorState> current, primary;
    std::vector<MonitorState> monitors;
    std::optional<PointerPosition> pointer = PointerPosition{0, 0};
    bridge::ThemeChoice desktop = bridge::ThemeChoice::light;
    std::optional<std::string> shell_error;  // every query fails with it when set

    std::mutex mutex;
    std::vector<std::string> labels;
    std::vector<std::pair<int, int>> points;
    std::set<std::thread::id> threads;
    int desktop_reads = 0;
    int toggles = 0;

    HostResult<WindowState> window(std::string_view label) override {
        return answer(label, "win", state);
    }
    HostResult<std::optional<MonitorState>> current_monitor(std::string_view label) override {
        return answer(label, "win", current);
    }
    HostResult<std::optional<MonitorState>> primary_monitor(std::string_view label) override {
        return answer(label, "win", primary);
    }
    HostResult<std::vector<MonitorState>> available_monitors(std::string_view label) override {
        return answer(label, "win", monitors);
    }
    HostResult<std::optional<MonitorState>> monitor_at_point(std::string_view label, int x,
                                                             int y) override {
        {
            // The block ends the lock before answer() takes the same mutex again; std::mutex is
            // not recursive, so holding it any longer would deadlock.
            std::lock_guard lock(mutex);
            points.emplace_back(x, y);
        }
        return answer(label, "win", current);
    }
    HostResult<std::optional<PointerPosition>> cursor_position(std::string_view label) override {
        return answer(label, "win", pointer);
    }
    HostResult<void> toggle_maximize(std::string_view label) override {
        // The 0 is a value of no meaning, needed only to go through the checks in answer(). That
        // call has released the mutex by the time it is locked below, and a refused toggle returns
        // before it is counted.
        auto found = answer(label, "win", 0);
        if (!found) return unexpected(found.error());
        std::lock_guard lock(mutex);
        ++toggles;
        return {};
    }
    HostResult<std::vector<std::string>> window_labels() override {
        // This query has no label, so the known one is passed on both sides: it always matches,
        // and only a shell error can fail it. The label list still gains a "win".
        return answer("win", "win", std::vector<std::string>{"win"});
    }
    HostResult<WebviewState> webview(std::string_view label) override {
        return answer(label, "view", WebviewState{{0, 0, 600, 350}, 2});
    }
    HostResult<std::vector<WebviewEntry>> webviews() override {
        return answer("view", "view", std::vector<WebviewEntry>{{"win", "view"}});
    }
    bridge::ThemeChoice desktop_theme() override {
        // Does not go through answer(): a shell error does not affect it, and only the count is
        // recorded.
        std::lock_guard lock(mutex);
        ++desktop_reads;
        return desktop;
    }

  private:
    // The label and thread are recorded before any check, so a refused request is visible too. A
    // set shell error comes first, even for an unknown label; then a label other than the known
    // one is reported as missing.
    template <class T>
    HostResult<T> answer(std::string_view label, std::string_view known, T value) {
        std::lock_guard lock(mutex);
        labels.emplace_back(label);
        threads.insert(std::this_thread::get_id());
        if (shell_error) return unexpected(HostError::shell(*shell_error));
        if (label != known) return unexpected(HostError::missing());
        return value;
    }
};

// The families driven the way the router drives them, from the web view
// "view" in the window "win".
struct WindowFamilies : ::testing::Test {
    struct NoScripts final : bridge::ScriptSink {
        bool evaluate(const bridge::DocumentRef&, std::string) override { return true; }
    };

    WindowFamilies()
        : host(std::make_shared<FakeHost>()),
          context{state, tasks, sink, documents},
          window_family(make_window_family(host)),
          webview_family(make_webview_family(host)) {}

    // The reply as the page's promise would see it: {"ok": JSON text} or
    // {"err": failure value}.
    json call(bridge::CommandFamily& family, std::string_view command,
              std::variant<json, bridge::Bytes> body = json::object()) {
        // The caller fixes the defaults: a command without a label means the web view "view" or
        // the window "win", depending on the family.
        const auto reply = halvenor::testing::call_family(family, context, command, std::move(body),
                                                          CallerInfo{"view", "win", ""});
        EXPECT_TRUE(reply) << command << ": not handled, or no reply";
        // EXPECT_TRUE records the failure but does not stop, so the missing reply must not be
        // dereferenced. The null returned matches neither ok() nor err().
        if (!reply) return nullptr;
        return reply->is_failure() ? json{{"err", reply->failure}} : json{{"ok", reply->json_text}};
    }
    json window(std::string_view command, json body = json::object()) {
        return call(*window_family, command, std::move(body));
    }
    json webview(std::string_view command, json body = json::object()) {
        return call(*webview_family, command, std::move(body));
    }
    // The reply text is compared as a string, not as parsed JSON, so key order, spacing and "2.0"
    // against "2" all matter.
    static json ok(std::string text) { return json{{"ok", std::move(text)}}; }
    static json err(std::string text) { return json{{"err", std::move(text)}}; }

    std::shared_ptr<FakeHost> host;
    StateRegistry state;
    bridge::TaskPool tasks;
    NoScripts sink;
    bridge::DocumentTracker documents;
    // Members are initialized in the order of declaration, so the context must stay below the four
    // members it is built from.
    FamilyContext context;
    std::unique_ptr<bridge::CommandFamily> window_family;
    std::unique_ptr<bridge::CommandFamily> webview_family;
};

// Takes the commands that a family's default permission set allows from the access catalog and
// cuts the common prefix: for a family called window, "plugin:window|title" becomes "title". The
// cut goes by length alone, so each identifier is expected to start with the prefix.
std::set<std::string> granted(std::string_view family) {
    const std::string prefix = "plugin:" + std::string(family) + "|";
    std::set<std::string> commands;
    const auto expansion =
        acl::expand(acl::build_catalog(), "core:" + std::string(family) + ":default");
    for (const std::string& identifier : expansion.allowed) {
        commands.insert(identifier.substr(prefix.size()));
    }
    return commands;
}

std::set<std::string> handled(const bridge::CommandFamily& family) {
    std::set<std::string> commands;
    for (const auto& [command, handler] : family.commands()) commands.insert(command);
    return commands;
}

TEST_F(WindowFamilies, TablesAreTheGrantedCommandsLessTheTwoThisPlatformLacks) {
    EXPECT_EQ(window_family->name(), names::family_window);
    EXPECT_EQ(webview_family->name(), names::family_webview);
    std::set<std::string> window_commands = granted(names::family_window);
    // 28 granted less the two below leaves 26 to be handled. erase returns how many it removed, so
    // the sum of 2 also proves that both names were granted.
    EXPECT_EQ(window_commands.size(), 28u);
    EXPECT_EQ(window_commands.erase("activity_name") + window_commands.erase("scene_identifier"),
              2u);
    // A command that is granted but has no handler, or has a handler but no grant, makes the sets
    // differ.
    EXPECT_EQ(handled(*window_family), window_commands);
    EXPECT_EQ(handled(*webview_family), granted(names::family_webview));
    EXPECT_EQ(handled(*webview_family).size(), 4u);
}

// A missing, null or empty label stands for the caller's own window or web view. A label of
// another type fails while the arguments are read, before the host is asked; any other string goes
// to the host as it is.
TEST_F(WindowFamilies, LabelRuleForWindowsAndWebviews) {
    const std::string bad_type =
        "invalid args `label` for command `inner_size`: [json.exception.type_error.302] type "
        "must be string, but is number";
    struct Case {
        json body;
        std::optional<std::string> asked;  // the label the host was asked about
        json reply;
    };
    const json size = ok(R"({"width":0,"height":0})");
    const Case window_cases[] = {
        {json::object(), "win", size},
        {{{"label", nullptr}}, "win", size},
        {{{"label", ""}}, "win", size},
        {{{"label", "win"}}, "win", size},
        {{{"label", "view"}}, "view", err("window not found")},
        {{{"label", "elsewhere"}}, "elsewhere", err("window not found")},
        {{{"label", 5}}, std::nullopt, err(bad_type)},
        {{{"label", json::array({"win"})}},
         std::nullopt,
         err("invalid args `label` for command `inner_size`: [json.exception.type_error.302] "
             "type must be string, but is array")},
        {json::array({"win"}), "win", size},  // no object, no label: the caller's window
    };
    for (const Case& test : window_cases) {
        host->labels.clear();
        EXPECT_EQ(window("inner_size", test.body), test.reply) << test.body;
        EXPECT_EQ(host->labels,
                  test.asked ? std::vector<std::string>{*test.asked} : std::vector<std::string>{})
            << test.body;
    }
    const json view_size = ok(R"({"width":1200,"height":700})");
    // Window and web view labels are separate: "win" is the caller's window, yet no web view has
    // that name.
    const Case webview_cases[] = {
        {json::object(), "view", view_size},
        {{{"label", nullptr}}, "view", view_size},
        {{{"label", ""}}, "view", view_size},
        {{{"label", "win"}}, "win", err("webview not found")},
        {{{"label", false}},
         std::nullopt,
         err("invalid args `label` for command `webview_size`: [json.exception.type_error.302] "
             "type must be string, but is boolean")},
    };
    for (const Case& test : webview_cases) {
        host->labels.clear();
        EXPECT_EQ(webview("webview_size", test.body), test.reply) << test.body;
        EXPECT_EQ(host->labels,
                  test.asked ? std::vector<std::string>{*test.asked} : std::vector<std::string>{})
            << test.body;
    }
    // A bytes body has no label to read.
    EXPECT_EQ(call(*window_family, "title", bridge::Bytes{1, 2}),
              err("invalid args `label` for command `title`: command title expected a value for "
                  "key label but the IPC call used a bytes payload"));
}

TEST_F(WindowFamilies, StateQueriesAnswerInPhysicalPixelsWithAFloatScaleFactor) {
    // Sizes and positions are multiplied by the factor 2: 1200 by 777 becomes 2400 by 1554, and x
    // -3 becomes -6. Inner and outer values differ in every number, so a mix-up would show.
    host->state = WindowState{.inner = {-3, 40, 1200, 777},
                              .outer = {-4, 10, 1202, 808},
                              .scale_factor = 2,
                              .maximized = true,
                              .minimized = false,
                              .fullscreen = true,
                              .always_on_top = false,
                              .focused = true,
                              .decorated = false,
                              .resizable = true,
                              .maximizable = false,
                              .minimizable = true,
                              .closable = false,
                              .visible = true,
                              .enabled = false,
                              .title = "Halvenor \"Private\" Hire \xc3\xbc"};
    const std::pair<std::string_view, std::string> expected[] = {
        {"inner_size", R"({"width":2400,"height":1554})"},
        {"outer_size", R"({"width":2404,"height":1616})"},
        {"inner_position", R"({"x":-6,"y":80})"},
        {"outer_position", R"({"x":-8,"y":20})"},
        {"scale_factor", "2.0"},
        {"is_fullscreen", "true"},
        {"is_minimized", "false"},
        {"is_maximized", "true"},
        {"is_focused", "true"},
        {"is_decorated", "false"},
        {"is_resizable", "true"},
        {"is_maximizable", "false"},
        {"is_minimizable", "true"},
        {"is_closable", "false"},
        {"is_visible", "true"},
        {"is_enabled", "false"},
        {"is_always_on_top", "false"},
        {"title", "\"Halvenor \\\"Private\\\" Hire \xc3\xbc\""},
    };
    for (const auto& [command, text] : expected) EXPECT_EQ(window(command), ok(text)) << command;
    // A whole factor keeps its fraction in the text, 1.0 rather than 1.
    host->state.scale_factor = 1;
    EXPECT_EQ(window("scale_factor"), ok("1.0"));
    // Every query ran on a worker, never on the thread that dispatched it.
    EXPECT_FALSE(host->threads.contains(std::this_thread::get_id()));
}

TEST_F(WindowFamilies, MonitorsWithTheirOwnScaleFactorAndNullWhenNone) {
    // Each monitor is scaled by its own factor: the left one's work area starts at y 24 and is
    // 1000 high, so at factor 2 it is sent as 48 and 2000, while the right one at factor 1 keeps
    // its numbers. A monitor without a name is sent with a null name.
    const MonitorState left{"DELL U2720Q", {0, 0, 1280, 1024}, {0, 24, 1280, 1000}, 2};
    const MonitorState right{std::nullopt, {1280, 0, 1920, 1080}, {1280, 0, 1920, 1080}, 1};
    const std::string left_json =
        R"({"name":"DELL U2720Q","size":{"width":2560,"height":2048},"position":{"x":0,"y":0},)"
        R"("workArea":{"position":{"x":0,"y":48},"size":{"width":2560,"height":2000}},)"
        R"("scaleFactor":2.0})";
    const std::string right_json =
        R"({"name":null,"size":{"width":1920,"height":1080},"position":{"x":1280,"y":0},)"
        R"("workArea":{"position":{"x":1280,"y":0},"size":{"width":1920,"height":1080}},)"
        R"("scaleFactor":1.0})";
    host->current = right;
    host->primary = left;
    host->monitors = {left, right};
    EXPECT_EQ(window("current_monitor"), ok(right_json));
    EXPECT_EQ(window("primary_monitor"), ok(left_json));
    EXPECT_EQ(window("available_monitors"), ok("[" + left_json + "," + right_json + "]"));
    // Having no monitor is a valid answer, null or an empty list, and not a failure. An unknown
    // window still fails, as the last check shows.
    host->current.reset();
    host->primary.reset();
    host->monitors.clear();
    EXPECT_EQ(window("current_monitor"), ok("null"));
    EXPECT_EQ(window("primary_monitor"), ok("null"));
    EXPECT_EQ(window("available_monitors"), ok("[]"));
    EXPECT_EQ(window("current_monitor", {{"label", "nowhere"}}), err("window not found"));
}

// The fraction is cut toward zero, so 10.9 gives 10, -10.9 gives -10 and -0.5 gives 0. Numbers
// beyond the 32-bit range stop at its ends instead of wrapping: 4294967296 is 2 to the power 32,
// whose low 32 bits are all 0, yet it must arrive as the maximum.
TEST_F(WindowFamilies, MonitorFromPointTruncatesAndClampsItsNumbers) {
    host->current = MonitorState{"screen", {0, 0, 100, 100}, {0, 0, 100, 100}, 1};
    struct Case {
        // Kept as JSON so that a case can hold a floating-point, signed or unsigned number; the
        // largest unsigned 64-bit value would not fit the signed kind.
        json x, y;
        std::pair<int, int> asked;
    };
    constexpr int max = std::numeric_limits<std::int32_t>::max();
    constexpr int min = std::numeric_limits<std::int32_t>::min();
    const Case cases[] = {
        {10.9, -0.5, {10, 0}},
        {-10.9, 7, {-10, 7}},
        {1e20, -1e20, {max, min}},
        {4294967296LL, -4294967296LL, {max, min}},
        {std::numeric_limits<std::uint64_t>::max(), 0u, {max, 0}},
        {2147483647.9, -2147483648.9, {max, min}},
    };
    for (const Case& test : cases) {
        host->points.clear();
        const json reply = window("monitor_from_point", {{"x", test.x}, {"y", test.y}});
        EXPECT_TRUE(reply.contains("ok")) << reply;
        ASSERT_EQ(host->points.size(), 1u);
        EXPECT_EQ(host->points[0], test.asked) << test.x << ", " << test.y;
    }
    // The message names the key that failed, and a missing key reads differently from a null one.
    // Neither text nor a boolean is converted: "3" and true are refused.
    const std::string prefix = "invalid args `x` for command `monitor_from_point`: ";
    EXPECT_EQ(window("monitor_from_point", {{"y", 1}}),
              err(prefix + "command monitor_from_point missing required key x"));
    EXPECT_EQ(window("monitor_from_point", {{"x", nullptr}, {"y", 1}}),
              err(prefix + "[json.exception.type_error.302] type must be number, but is null"));
    EXPECT_EQ(window("monitor_from_point", {{"x", "3"}, {"y", 1}}),
              err(prefix + "[json.exception.type_error.302] type must be number, but is string"));
    EXPECT_EQ(window("monitor_from_point", {{"x", true}, {"y", 1}}),
              err(prefix + "[json.exception.type_error.302] type must be number, but is boolean"));
    EXPECT_EQ(window("monitor_from_point", {{"x", 1}}),
              err("invalid args `y` for command `monitor_from_point`: command monitor_from_point "
                  "missing required key y"));
    host->current.reset();
    EXPECT_EQ(window("monitor_from_point", {{"x", 1}, {"y", 1}}), ok("null"));
}

TEST_F(WindowFamilies, CursorPositionIsUnroundedAndItsFailureNamed) {
    host->pointer = PointerPosition{1001.5, 0};
    EXPECT_EQ(window("cursor_position"), ok(R"({"x":1001.5,"y":0.0})"));
    // Unlike a missing monitor, a missing pointer is a failure. The unknown window below is
    // reported first, although the pointer is still unset.
    host->pointer.reset();
    EXPECT_EQ(window("cursor_position"), err("failed to get cursor position"));
    EXPECT_EQ(window("cursor_position", {{"label", "nowhere"}}), err("window not found"));
}

TEST_F(WindowFamilies, ThemeIsTheWindowsOwnElseTheDesktops) {
    host->desktop = bridge::ThemeChoice::dark;
    EXPECT_EQ(window("theme"), ok(R"("dark")"));
    host->desktop = bridge::ThemeChoice::light;
    EXPECT_EQ(window("theme"), ok(R"("light")"));
    // One read for each of the two queries above: the desktop's theme is asked for anew and not
    // remembered.
    EXPECT_EQ(host->desktop_reads, 2);
    host->state.theme = bridge::ThemeChoice::dark;
    EXPECT_EQ(window("theme"), ok(R"("dark")"));
    EXPECT_EQ(host->desktop_reads, 2);  // a window's own theme never asks the desktop
    // A missing window must end the query; falling back to the desktop's theme would hide the
    // error.
    EXPECT_EQ(window("theme", {{"label", "nowhere"}}), err("window not found"));
    EXPECT_EQ(host->desktop_reads, 2);
}

TEST_F(WindowFamilies, ListsToggleAndDevtools) {
    EXPECT_EQ(window("get_all_windows"), ok(R"(["win"])"));
    EXPECT_EQ(webview("get_all_webviews"), ok(R"([{"window_label":"win","label":"view"}])"));
    EXPECT_EQ(webview("webview_position"), ok(R"({"x":0,"y":0})"));
    EXPECT_EQ(webview("internal_toggle_devtools"), ok("null"));
    EXPECT_EQ(window("internal_toggle_maximize"), ok("null"));
    EXPECT_EQ(window("internal_toggle_maximize", {{"label", "nowhere"}}), err("window not found"));
    // Only the first toggle counts; the one for the unknown window was refused before it.
    EXPECT_EQ(host->toggles, 1);
    EXPECT_EQ(window_family->find("activity_name"), nullptr);
    EXPECT_EQ(window_family->find("scene_identifier"), nullptr);
}

TEST_F(WindowFamilies, TheShellsOwnErrorReachesThePageAsItIs) {
    host->shell_error = "the window is no longer available";
    const json failure = err(*host->shell_error);
    for (std::string_view command :
         {"inner_size", "title", "theme", "current_monitor", "available_monitors",
          "cursor_position", "internal_toggle_maximize", "get_all_windows"}) {
        EXPECT_EQ(window(command), failure) << command;
    }
    // Sent with its coordinates and apart from the loop, because without them it would fail on its
    // arguments before reaching the host.
    EXPECT_EQ(window("monitor_from_point", {{"x", 0}, {"y", 0}}), failure);
    for (std::string_view command : {"webview_size", "webview_position", "get_all_webviews"}) {
        EXPECT_EQ(webview(command), failure) << command;
    }
    // A failed query must have no further effect: nothing was toggled, and the theme query did not
    // fall back to the desktop.
    EXPECT_EQ(host->toggles, 0);
    EXPECT_EQ(host->desktop_reads, 0);
}

}  // namespace
}  // namespace halvenor::commands
