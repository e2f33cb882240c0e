/*
 * Tests the reader that turns a JSON object into a window record, and the built-in record of the
 * main window. Texts that should be accepted go through parse_ok, which reports a failed parse and
 * then hands back a default record, so that the checks after it can still run. The tests cover the
 * defaults, the accepted spellings of a key and the values that are matched loosely. The last test
 * calls the parser itself, because there the error message is the result.
 */
#include <gtest/gtest.h>

#include "src/core/context.hpp"
#include "src/core/window_record.hpp"

namespace halvenor::config {
namespace {

// The text and the parser's error go into the failure message. Without a record a default one is
// returned, since an empty result must not be dereferenced; the test is already marked as failed.
WindowRecord parse_ok(std::string_view text) {
    auto record = parse_window_record(text);
    EXPECT_TRUE(record.has_value()) << text << " -> " << (record ? "" : record.error());
    return record ? *record : WindowRecord{};
}

TEST(WindowRecordReader, EmptyObjectGivesTheDefaultRecord) {
    const WindowRecord record = parse_ok("{}");
    EXPECT_EQ(record.label, "main");
    EXPECT_EQ(record.url, "index.html");
    EXPECT_EQ(record.width, 800);
    EXPECT_EQ(record.height, 600);
    // A key left out of the JSON must not simply read as false: these flags start on, those in the
    // next list start off.
    for (bool on : {record.create, record.drag_drop_enabled, record.resizable, record.maximizable,
                    record.minimizable, record.closable, record.focus, record.focusable,
                    record.visible, record.decorations, record.shadow, record.allow_link_preview,
                    record.general_autofill_enabled}) {
        EXPECT_TRUE(on);
    }
    for (bool off : {record.center, record.fullscreen, record.transparent, record.maximized,
                     record.always_on_bottom, record.always_on_top,
                     record.visible_on_all_workspaces, record.content_protected,
                     record.skip_taskbar, record.hidden_title, record.accept_first_mouse,
                     record.incognito, record.zoom_hotkeys_enabled,
                     record.browser_extensions_enabled, record.use_https_scheme,
                     record.javascript_disabled, record.disable_input_accessory_view}) {
        EXPECT_FALSE(off);
    }
    EXPECT_EQ(record.title_bar_style, TitleBarStyle::visible);
    EXPECT_EQ(record.scroll_bar_style, ScrollBarStyle::standard);
    // One condition covers all the optional values: a single one that is set makes it true and
    // fails the test.
    EXPECT_FALSE(record.user_agent || record.x || record.y || record.min_width ||
                 record.min_height || record.max_width || record.max_height ||
                 record.prevent_overflow || record.window_classname || record.theme ||
                 record.traffic_light_position || record.tabbing_identifier ||
                 record.additional_browser_args || record.window_effects || record.parent ||
                 record.proxy_url || record.devtools || record.background_color ||
                 record.background_throttling || record.data_directory ||
                 record.data_store_identifier || record.activity_name ||
                 record.created_by_activity_name || record.requested_by_scene_identifier);
}

TEST(WindowRecordReader, MainWindowDiffersFromTheDefaultInFiveValues) {
    const WindowRecord main = main_window_record();
    // The expected record starts as the default one and takes on the five differing values, which
    // are then compared one by one; the label and url stay those of the default.
    WindowRecord expected = parse_ok("{}");
    expected.title = "Halvenor Private Hire";
    expected.width = 1200;
    expected.height = 800;
    expected.min_width = 360;
    expected.min_height = 600;
    EXPECT_EQ(nlohmann::json(main.title), nlohmann::json(expected.title));
    EXPECT_EQ(main.width, expected.width);
    EXPECT_EQ(main.height, expected.height);
    EXPECT_EQ(main.min_width, expected.min_width);
    EXPECT_EQ(main.min_height, expected.min_height);
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_NE(parse_ok("{}").title, main.title);
}

TEST(WindowRecordReader, HyphenatedAliasesAndTheSnakeCaseSpellingAreAccepted) {
    struct Case {
        const char* json;
        bool (*check)(const WindowRecord&);
    };
    // Each text is parsed alone, so a spelling that is not recognized fails as an unknown field.
    // In the colour #ff000080 the fourth pair is the opacity, 80 in hexadecimal, which is 128. A
    // null for an optional value counts as not given.
    const Case cases[] = {
        {R"({"min-width": 10})", [](const WindowRecord& r) { return r.min_width == 10.0; }},
        {R"({"user-agent": "UA"})", [](const WindowRecord& r) { return r.user_agent == "UA"; }},
        {R"({"drag-drop-enabled": false})",
         [](const WindowRecord& r) { return !r.drag_drop_enabled; }},
        {R"({"always-on-top": true})", [](const WindowRecord& r) { return r.always_on_top; }},
        {R"({"title-bar-style": "Overlay"})",
         [](const WindowRecord& r) { return r.title_bar_style == TitleBarStyle::overlay; }},
        {R"({"disable-input-accessory-view": true})",
         [](const WindowRecord& r) { return r.disable_input_accessory_view; }},
        {R"({"disable_input_accessory_view": true})",
         [](const WindowRecord& r) { return r.disable_input_accessory_view; }},
        {R"({"data-store-identifier": [0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,255]})",
         [](const WindowRecord& r) { return r.data_store_identifier.has_value(); }},
        {R"({"background-color": "#ff000080"})",
         [](const WindowRecord& r) { return r.background_color == Color{255, 0, 0, 128}; }},
        {R"({"scroll-bar-style": "fluentOverlay"})",
         [](const WindowRecord& r) { return r.scroll_bar_style == ScrollBarStyle::fluent_overlay; }},
        {R"({"prevent-overflow": {"width": 4, "height": 5}})",
         [](const WindowRecord& r) {
             return r.prevent_overflow == PreventOverflow(LogicalSize{4, 5});
         }},
        {R"({"minWidth": null})", [](const WindowRecord& r) { return !r.min_width; }},
    };
    for (const Case& c : cases) EXPECT_TRUE(c.check(parse_ok(c.json))) << c.json;
}

TEST(WindowRecordReader, ThemeAndTitleBarStyleIgnoreLetterCase) {
    EXPECT_EQ(parse_ok(R"({"theme": "DARK"})").theme, Theme::dark);
    EXPECT_EQ(parse_ok(R"({"theme": "Dark"})").theme, Theme::dark);
    EXPECT_EQ(parse_ok(R"({"theme": "light"})").theme, Theme::light);
    // An unknown theme is not an error: it falls back to light.
    EXPECT_EQ(parse_ok(R"({"theme": "sepia"})").theme, Theme::light);
    EXPECT_EQ(parse_ok(R"({"titleBarStyle": "Overlay"})").title_bar_style, TitleBarStyle::overlay);
    EXPECT_EQ(parse_ok(R"({"titleBarStyle": "TRANSPARENT"})").title_bar_style,
              TitleBarStyle::transparent);
    // Likewise an unknown style reads as visible. This differs from backgroundThrottling, where
    // the last test expects an unknown value to be refused.
    EXPECT_EQ(parse_ok(R"({"titleBarStyle": "hidden"})").title_bar_style, TitleBarStyle::visible);
}

// A position exists only when both x and y are given; one alone is parsed without error but yields
// none.
TEST(WindowRecordReader, PositionNeedsBothCoordinates) {
    EXPECT_FALSE(parse_ok(R"({"x": 10})").position());
    EXPECT_FALSE(parse_ok(R"({"y": 10})").position());
    const auto both = parse_ok(R"({"x": 10, "y": 20.5})").position();
    ASSERT_TRUE(both);
    EXPECT_EQ(*both, (LogicalPosition{10, 20.5}));
}

// A key is matched to its field before duplicates are looked for, so minWidth and min-width
// collide in either order and the message uses the camel-case name. windowClassname has no
// hyphenated form, so that spelling is unknown. Values are not converted: "800" is no number and 1
// is no boolean. label refuses null, where minWidth accepts it.
TEST(WindowRecordReader, RejectsUnknownDuplicateAndWronglyTypedKeys) {
    struct Case {
        const char* json;
        const char* error_part;
    };
    const Case cases[] = {
        {R"({"colour": "red"})", "unknown field `colour`"},
        {R"({"windowClassname": "a", "window-classname": "b"})", "unknown field `window-classname`"},
        {R"({"minWidth": 1, "min-width": 2})", "duplicate field `minWidth`"},
        {R"({"min-width": 1, "minWidth": 2})", "duplicate field `minWidth`"},
        {R"({"title": "a", "title": "b"})", "duplicate field `title`"},
        {R"({"disableInputAccessoryView": true, "disable_input_accessory_view": true})",
         "duplicate field `disableInputAccessoryView`"},
        {R"({"width": "800"})", "field `width`: invalid type: string"},
        {R"({"resizable": 1})", "field `resizable`: invalid type: number"},
        {R"({"label": null})", "field `label`: invalid type: null"},
        {R"({"backgroundThrottling": "never"})", "field `backgroundThrottling`: unknown variant"},
        {R"({"dataStoreIdentifier": [1, 2]})", "field `dataStoreIdentifier`"},
        {R"([])", "expected a window record object"},
        {R"({"width": )", "parse error"},
    };
    for (const Case& c : cases) {
        const auto record = parse_window_record(c.json);
        // Stops at the first text that parses, since error() may be read only when there is no
        // record.
        ASSERT_FALSE(record.has_value()) << c.json;
        EXPECT_NE(record.error().find(c.error_part), std::string::npos)
            << c.json << " -> " << record.error();
    }
}

}  // namespace
}  // namespace halvenor::config
