/*
 * Turns JSON text into a WindowRecord in two passes. The first parses the text and stops at a
 * repeated key; the second walks the resulting object, looks each key up in the field table and
 * lets that entry's function convert the value into its member. Both passes use find_field, so
 * they agree on which spellings mean the same field. Converters report trouble by throwing, and
 * parse_window_record turns those exceptions into an error text. A member without a key in the
 * JSON keeps its default from the struct.
 */
#include "src/core/window_record.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <stdexcept>
#include <vector>

namespace halvenor::config {
namespace {

using nlohmann::json;

// Raised by the value converters; the reader adds the field name.
struct FieldError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Kept apart from FieldError because it is thrown during parsing and its message already names the
// key, so nothing is put in front of it.
struct DuplicateKey : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The lambda takes unsigned char because tolower is undefined for negative values, which plain
// char can hold for bytes outside ASCII.
std::string lowercase(std::string_view text) {
    std::string result(text);
    std::ranges::transform(result, result.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

const char* type_name(const json& value) { return value.type_name(); }

// Since it never returns, a converter can go on to value.get right after its check, knowing that
// the type fits.
[[noreturn]] void wrong_type(const json& value, std::string_view expected) {
    throw FieldError("invalid type: " + std::string(type_name(value)) + ", expected " +
                     std::string(expected));
}

// One converter per value type of the record. Optional values treat JSON null
// as absent; required values never accept null.
void convert(const json& value, bool& out) {
    // Testing first gives this reader's own wording instead of the library's exception. A null
    // fails here as "invalid type: null, expected a boolean".
    if (!value.is_boolean()) wrong_type(value, "a boolean");
    out = value.get<bool>();
}

void convert(const json& value, double& out) {
    // Whole numbers are accepted too, so 800 and 800.5 both work for a width.
    if (!value.is_number()) wrong_type(value, "a number");
    out = value.get<double>();
}

void convert(const json& value, std::string& out) {
    if (!value.is_string()) wrong_type(value, "a string");
    out = value.get<std::string>();
}

void convert(const json& value, Theme& out) {
    std::string text;
    convert(value, text);
    // Letter case is ignored and an unknown word is not an error: "DARK" gives dark, while any
    // other text gives light. A value that is not a string is still rejected.
    out = lowercase(text) == "dark" ? Theme::dark : Theme::light;
}

void convert(const json& value, TitleBarStyle& out) {
    std::string text;
    convert(value, text);
    const std::string word = lowercase(text);
    // As with the theme, case does not matter and an unknown word falls back, here to visible.
    out = word == "transparent" ? TitleBarStyle::transparent
          : word == "overlay"   ? TitleBarStyle::overlay
                                : TitleBarStyle::visible;
}

void convert(const json& value, ScrollBarStyle& out) {
    std::string text;
    convert(value, text);
    // Unlike the theme, this is matched exactly: "Default" is an unknown variant and rejects the
    // record.
    if (text == "default") {
        out = ScrollBarStyle::standard;
    } else if (text == "fluentOverlay") {
        out = ScrollBarStyle::fluent_overlay;
    } else {
        throw FieldError("unknown variant `" + text + "`, expected `default` or `fluentOverlay`");
    }
}

void convert(const json& value, BackgroundThrottling& out) {
    std::string text;
    convert(value, text);
    // Matched exactly as well; there is no fallback, so a misspelt word is reported instead of
    // changing the behaviour silently.
    if (text == "disabled") {
        out = BackgroundThrottling::disabled;
    } else if (text == "suspend") {
        out = BackgroundThrottling::suspend;
    } else if (text == "throttle") {
        out = BackgroundThrottling::throttle;
    } else {
        throw FieldError("unknown variant `" + text +
                         "`, expected one of `disabled`, `suspend`, `throttle`");
    }
}

std::uint8_t to_channel(const json& value) {
    // The parser stores -1 as signed and 1.0 as floating point, so both fail the first test. The
    // range is checked on the 64-bit value, before the cast could turn 256 into 0.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 255) {
        throw FieldError("colour channels must be whole numbers from 0 to 255");
    }
    return static_cast<std::uint8_t>(value.get<std::uint64_t>());
}

// A colour is an array [r, g, b] or [r, g, b, a], or a "#rrggbb" / "#rrggbbaa" text.
void convert(const json& value, Color& out) {
    if (value.is_array() && (value.size() == 3 || value.size() == 4)) {
        // Without a fourth element the colour is opaque: [255, 128, 0] gets alpha 255.
        out = Color{to_channel(value[0]), to_channel(value[1]), to_channel(value[2]),
                    value.size() == 4 ? to_channel(value[3]) : std::uint8_t{255}};
        return;
    }
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // Skips the first character, which is tested for '#' below; the guard keeps the start from
        // passing the end of an empty text.
        const bool hex = std::all_of(text.begin() + (text.empty() ? 0 : 1), text.end(),
                                     [](unsigned char c) { return std::isxdigit(c) != 0; });
        // The hex test has to come before the conversion, because stoul would accept a sign or a
        // space and throws on text without digits.
        if (!text.empty() && text[0] == '#' && hex && (text.size() == 7 || text.size() == 9)) {
            auto channel = [&](std::size_t at) {
                return static_cast<std::uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16));
            };
            // Each channel is two digits at offsets 1, 3, 5 and 7. "#ff8000" has 7 characters and
            // gives 255, 128, 0 with alpha 255; "#ff800080" has 9 and gives alpha 128.
            out = Color{channel(1), channel(3), channel(5),
                        text.size() == 9 ? channel(7) : std::uint8_t{255}};
            return;
        }
    }
    throw FieldError("invalid colour, expected [r, g, b], [r, g, b, a] or \"#rrggbb[aa]\"");
}

void convert(const json& value, LogicalPosition& out) {
    // The keys must be known to exist before the lookups below, because operator[] on a const json
    // has undefined behaviour for a missing key. Additional keys are ignored.
    if (!value.is_object() || !value.contains("x") || !value.contains("y")) {
        throw FieldError("invalid position, expected an object with `x` and `y`");
    }
    convert(value["x"], out.x);
    convert(value["y"], out.y);
}

void convert(const json& value, LogicalSize& out) {
    // Guards the const lookups in the same way as for a position.
    if (!value.is_object() || !value.contains("width") || !value.contains("height")) {
        throw FieldError("invalid size, expected an object with `width` and `height`");
    }
    convert(value["width"], out.width);
    convert(value["height"], out.height);
}

void convert(const json& value, PreventOverflow& out) {
    // A boolean is the plain switch. Everything else has to be a size object, so a wrong value
    // such as "yes" is reported as an invalid size.
    if (value.is_boolean()) {
        out = value.get<bool>();
        return;
    }
    LogicalSize margin;
    convert(value, margin);
    out = margin;
}

// Keeps the value as raw JSON, with no check of its shape.
void convert(const json& value, nlohmann::json& out) { out = value; }

void convert(const json& value, std::array<std::uint8_t, 16>& out) {
    // The length must match exactly; the loop then relies on 16 elements being there, and
    // to_channel limits each to 0 to 255.
    if (!value.is_array() || value.size() != 16) {
        throw FieldError("invalid data store identifier, expected an array of 16 bytes");
    }
    for (std::size_t i = 0; i < 16; ++i) out[i] = to_channel(value[i]);
}

// Stands after the plain overloads because, for an inner type such as double, name lookup finds
// just those declared before the template. Null empties the optional; any other value goes through
// the converter of the inner type, with the same checks as a required field.
template <class T>
void convert(const json& value, std::optional<T>& out) {
    if (value.is_null()) {
        out.reset();
        return;
    }
    T inner{};
    convert(value, inner);
    out = std::move(inner);
}

// Takes the member pointer as a template argument, so each instantiation is an ordinary function
// with the signature Field::assign needs. The member's type selects the convert overload.
template <auto Member>
void assign(WindowRecord& record, const json& value) {
    convert(value, record.*Member);
}

// `proxyUrl` must name an HTTP or SOCKS5 proxy as scheme, host and port.
void assign_proxy(WindowRecord& record, const json& value) {
    convert(value, record.proxy_url);
    // A null leaves the optional empty and skips this test. "localhost:8080" is refused because it
    // has no "://".
    if (record.proxy_url && record.proxy_url->find("://") == std::string::npos) {
        throw FieldError("invalid proxy URL, expected scheme://host:port");
    }
}

// One row of the table: the spelling used in messages, other accepted spellings, and the function
// that stores the value.
struct Field {
    std::string_view key;                 // camelCase spelling
    std::vector<std::string_view> aliases;
    void (*assign)(WindowRecord&, const json&);
};

// The table is built on the first call and lives until the program ends, so pointers to its rows
// stay valid. A new WindowRecord member needs a row here, or its key is rejected as unknown.
const std::vector<Field>& fields() {
    static const std::vector<Field> table = {
        {"label", {}, &assign<&WindowRecord::label>},
        {"create", {}, &assign<&WindowRecord::create>},
        {"url", {}, &assign<&WindowRecord::url>},
        {"userAgent", {"user-agent"}, &assign<&WindowRecord::user_agent>},
        {"dragDropEnabled", {"drag-drop-enabled"}, &assign<&WindowRecord::drag_drop_enabled>},
        {"center", {}, &assign<&WindowRecord::center>},
        {"x", {}, &assign<&WindowRecord::x>},
        {"y", {}, &assign<&WindowRecord::y>},
        {"width", {}, &assign<&WindowRecord::width>},
        {"height", {}, &assign<&WindowRecord::height>},
        {"minWidth", {"min-width"}, &assign<&WindowRecord::min_width>},
        {"minHeight", {"min-height"}, &assign<&WindowRecord::min_height>},
        {"maxWidth", {"max-width"}, &assign<&WindowRecord::max_width>},
        {"maxHeight", {"max-height"}, &assign<&WindowRecord::max_height>},
        {"preventOverflow", {"prevent-overflow"}, &assign<&WindowRecord::prevent_overflow>},
        {"resizable", {}, &assign<&WindowRecord::resizable>},
        {"maximizable", {}, &assign<&WindowRecord::maximizable>},
        {"minimizable", {}, &assign<&WindowRecord::minimizable>},
        {"closable", {}, &assign<&WindowRecord::closable>},
        {"title", {}, &assign<&WindowRecord::title>},
        {"fullscreen", {}, &assign<&WindowRecord::fullscreen>},
        {"focus", {}, &assign<&WindowRecord::focus>},
        {"focusable", {}, &assign<&WindowRecord::focusable>},
        {"transparent", {}, &assign<&WindowRecord::transparent>},
        {"maximized", {}, &assign<&WindowRecord::maximized>},
        {"visible", {}, &assign<&WindowRecord::visible>},
        {"decorations", {}, &assign<&WindowRecord::decorations>},
        {"alwaysOnBottom", {"always-on-bottom"}, &assign<&WindowRecord::always_on_bottom>},
        {"alwaysOnTop", {"always-on-top"}, &assign<&WindowRecord::always_on_top>},
        {"visibleOnAllWorkspaces",
         {"visible-on-all-workspaces"},
         &assign<&WindowRecord::visible_on_all_workspaces>},
        {"contentProtected", {"content-protected"}, &assign<&WindowRecord::content_protected>},
        {"skipTaskbar", {"skip-taskbar"}, &assign<&WindowRecord::skip_taskbar>},
        {"windowClassname", {}, &assign<&WindowRecord::window_classname>},
        {"theme", {}, &assign<&WindowRecord::theme>},
        {"titleBarStyle", {"title-bar-style"}, &assign<&WindowRecord::title_bar_style>},
        {"trafficLightPosition",
         {"traffic-light-position"},
         &assign<&WindowRecord::traffic_light_position>},
        {"hiddenTitle", {"hidden-title"}, &assign<&WindowRecord::hidden_title>},
        {"acceptFirstMouse", {"accept-first-mouse"}, &assign<&WindowRecord::accept_first_mouse>},
        {"tabbingIdentifier", {"tabbing-identifier"}, &assign<&WindowRecord::tabbing_identifier>},
        {"additionalBrowserArgs",
         {"additional-browser-args"},
         &assign<&WindowRecord::additional_browser_args>},
        {"shadow", {}, &assign<&WindowRecord::shadow>},
        {"windowEffects", {"window-effects"}, &assign<&WindowRecord::window_effects>},
        {"incognito", {}, &assign<&WindowRecord::incognito>},
        {"parent", {}, &assign<&WindowRecord::parent>},
        {"proxyUrl", {"proxy-url"}, &assign_proxy},
        {"zoomHotkeysEnabled",
         {"zoom-hotkeys-enabled"},
         &assign<&WindowRecord::zoom_hotkeys_enabled>},
        {"browserExtensionsEnabled",
         {"browser-extensions-enabled"},
         &assign<&WindowRecord::browser_extensions_enabled>},
        {"useHttpsScheme", {"use-https-scheme"}, &assign<&WindowRecord::use_https_scheme>},
        {"devtools", {}, &assign<&WindowRecord::devtools>},
        {"backgroundColor", {"background-color"}, &assign<&WindowRecord::background_color>},
        {"backgroundThrottling",
         {"background-throttling"},
         &assign<&WindowRecord::background_throttling>},
        {"javascriptDisabled",
         {"javascript-disabled"},
         &assign<&WindowRecord::javascript_disabled>},
        {"allowLinkPreview", {"allow-link-preview"}, &assign<&WindowRecord::allow_link_preview>},
        {"disableInputAccessoryView",
         {"disable-input-accessory-view", "disable_input_accessory_view"},
         &assign<&WindowRecord::disable_input_accessory_view>},
        {"dataDirectory", {"data-directory"}, &assign<&WindowRecord::data_directory>},
        {"dataStoreIdentifier",
         {"data-store-identifier"},
         &assign<&WindowRecord::data_store_identifier>},
        {"scrollBarStyle", {"scroll-bar-style"}, &assign<&WindowRecord::scroll_bar_style>},
        {"activityName", {"activity-name"}, &assign<&WindowRecord::activity_name>},
        {"createdByActivityName",
         {"created-by-activity-name"},
         &assign<&WindowRecord::created_by_activity_name>},
        {"requestedBySceneIdentifier",
         {"requested-by-scene-identifier"},
         &assign<&WindowRecord::requested_by_scene_identifier>},
        {"generalAutofillEnabled",
         {"general-autofill-enabled"},
         &assign<&WindowRecord::general_autofill_enabled>},
    };
    return table;
}

// Compares exactly, including case, and returns nullptr for an unknown key. Callers use the row's
// `key` afterwards, so an alias is reported under its camelCase name.
const Field* find_field(std::string_view key) {
    for (const Field& field : fields()) {
        if (field.key == key || std::ranges::find(field.aliases, key) != field.aliases.end()) {
            return &field;
        }
    }
    return nullptr;
}

// Parses the text and refuses any object that names a key twice. For the
// record's own keys an alias and its camelCase spelling are the same key.
json parse_rejecting_duplicates(std::string_view text) {
    // A stack with one set of seen keys for each object still open; the last set belongs to the
    // innermost object. The same key may therefore appear in two different objects.
    std::vector<std::set<std::string, std::less<>>> open_objects;
    auto on_event = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case json::parse_event_t::object_end:
                open_objects.pop_back();
                break;
            case json::parse_event_t::key: {
                std::string key = parsed.get<std::string>();
                // One open object means the record itself. There "user-agent" becomes "userAgent",
                // so giving both is a duplicate; keys of nested objects are compared as written.
                if (open_objects.size() == 1) {
                    if (const Field* field = find_field(key)) key = std::string(field->key);
                }
                // insert reports false for a key already in the set. Without this check the JSON
                // library would keep one of the two values and say nothing.
                if (!open_objects.back().insert(key).second) {
                    throw DuplicateKey("duplicate field `" + key + "`");
                }
                break;
            }
            default:
                break;
        }
        // True keeps the value in the parsed document; false would make the parser drop it.
        return true;
    };
    return json::parse(text, on_event);
}

}  // namespace

std::optional<LogicalPosition> WindowRecord::position() const {
    // With x = 10 and no y the result is nullopt, not a position with y = 0.
    if (x && y) return LogicalPosition{*x, *y};
    return std::nullopt;
}

Expected<WindowRecord> parse_window_record(std::string_view json_text) {
    json document;
    // Covers the first pass: a repeated key and malformed JSON both end here, before any field is
    // converted.
    try {
        document = parse_rejecting_duplicates(json_text);
    } catch (const DuplicateKey& duplicate) {
        return unexpected(std::string(duplicate.what()));
    } catch (const json::exception& error) {
        return unexpected(std::string(error.what()));
    }
    // Valid JSON can still be the wrong kind: "[1]" gives "invalid type: array, expected a window
    // record object".
    if (!document.is_object()) {
        return unexpected("invalid type: " + std::string(document.type_name()) +
                          ", expected a window record object");
    }

    WindowRecord record;
    // The library's default object type sorts its keys, so when several fields are wrong the error
    // names the first in that order, not the first in the text.
    for (const auto& [key, value] : document.items()) {
        const Field* field = find_field(key);
        if (field == nullptr) return unexpected("unknown field `" + key + "`");
        try {
            field->assign(record, value);
        } catch (const FieldError& error) {
            // Adds the field name that the converter does not know: a width of "wide" gives "field
            // `width`: invalid type: string, expected a number". Returning here discards the
            // partly filled record.
            return unexpected("field `" + std::string(field->key) + "`: " + error.what());
        } catch (const json::exception& error) {
            return unexpected("field `" + std::string(field->key) + "`: " + error.what());
        }
    }
    return record;
}

}  // namespace halvenor::config
