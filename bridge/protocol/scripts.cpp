/*
 * Builds script text in two ways. The scripts for a new document are page sources whose
 * placeholders with_names fills, and user_scripts puts them in order. The expressions evaluated
 * later are put together by appending to a fixed prefix; for a JSON reply, run_callback_script
 * checks the text, json_value_expression turns it into an expression and run_callback_expression
 * wraps the call around it. Nothing is run here: each function returns a string. The prefixes are
 * static and built on first use, and do not change after that.
 */
#include "bridge/protocol/scripts.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "acl/reserved_names.hpp"
#include "bridge/protocol/json_text.hpp"
#include "bridge/protocol/page_sources.hpp"
#include "bridge/protocol/script_template.hpp"

namespace halvenor::bridge {
namespace {

using nlohmann::json;

// Renders a page script with the reserved names every script shares.
std::string with_names(std::string_view source, ScriptValues extra = {}) {
    // The list holds views of temporary strings, which live until the end of this full expression.
    // That covers the call, but keeping the list in a variable first would leave the views
    // dangling. The extra values are passed second, so they win over a shared name.
    return render_script(source,
                         {
                             {"BRIDGE", js_string(names::bridge_object)},
                             {"FLAG", js_string(names::shell_flag)},
                             {"PATTERN_PROPERTY", js_string(names::pattern_property)},
                             {"TO_IPC", js_string(names::to_ipc_method)},
                             {"KEY_FIELD", js_string(names::invoke_key_field)},
                             {"DOCUMENT_FIELD", js_string(names::document_token_field)},
                             {"CALLBACK_HEADER", js_string(names::callback_header)},
                             {"ERROR_HEADER", js_string(names::error_header)},
                             {"KEY_HEADER", js_string(names::invoke_key_header)},
                             {"RESPONSE_HEADER", js_string(names::response_header)},
                             {"CHANNEL_HEADER", js_string(names::channel_id_header)},
                             {"HANDLER", js_string(message_handler_name)},
                             {"IPC_SCHEME", js_string(names::ipc_scheme)},
                             {"INTERNALS", js_string(names::bridge_internals)},
                         },
                         extra);
}

constexpr std::string_view os_name = "linux";

}  // namespace

std::string ipc_script() { return with_names(page_source::message_interface); }

std::string bootstrap_script() { return with_names(page_source::bootstrap); }

std::string render_transport_script(std::string_view invoke_key) {
    return with_names(page_source::transport,
                      {{"OS", js_string(os_name)},
                       {"FETCH_COMMAND", js_string(names::channel_fetch_command)},
                       {"INVOKE_KEY", js_string(invoke_key)}});
}

std::string metadata_script(std::string_view window_label, std::string_view webview_label) {
    return with_names(page_source::metadata, {{"WINDOW_LABEL", js_string(window_label)},
                                              {"WEBVIEW_LABEL", js_string(webview_label)}});
}

std::string core_script(std::string_view pattern, bool freeze_object_prototype) {
    return with_names(
        page_source::core,
        {{"FREEZE", freeze_object_prototype ? "Object.freeze(Object.prototype);" : ""},
         {"PATTERN", json{{"pattern", std::string(pattern)}}.dump()},
         {"OS", js_string(os_name)},
         {"HTTP", js_string("http")},
         {"LISTENERS_OBJECT", js_string(names::listeners_object)},
         {"LISTENERS_FUNCTION", js_string(names::listeners_function)},
         {"FETCH_COMMAND", js_string(names::channel_fetch_command)}});
}

std::string wrap_family_script(std::string_view script) {
    return "(function () { " + std::string(script) + " })();";
}

// The transport and core scripts arrive already rendered, while the others are rendered on each
// call because the labels may differ. Only the family scripts get a function scope added here.
std::vector<std::string> user_scripts(std::string_view transport_script, std::string_view core,
                                      std::string_view window_label, std::string_view webview_label,
                                      std::span<const std::string> family_scripts) {
    std::vector<std::string> scripts = {
        ipc_script(), bootstrap_script(), std::string(transport_script),
        metadata_script(window_label, webview_label), std::string(core)};
    for (const std::string& script : family_scripts) scripts.push_back(wrap_family_script(script));
    return scripts;
}

// The expression is appended as it stands, so it must already be valid script: id 7 with "null"
// ends in ".runCallback(7, null)".
std::string run_callback_expression(std::uint32_t id, std::string_view expression) {
    // Every reply and event starts the same way: rendered once.
    static const std::string prefix =
        "window[" + js_string(names::bridge_object) + "].runCallback(";
    const std::string id_text = std::to_string(id);
    std::string script;
    script.reserve(prefix.size() + id_text.size() + 2 + expression.size() + 1);
    script.append(prefix).append(id_text).append(", ").append(expression).push_back(')');
    return script;
}

std::string json_value_expression(std::string_view json_text) {
    const bool container = !json_text.empty() && (json_text[0] == '{' || json_text[0] == '[');
    if (!container) return std::string(json_text);
    constexpr std::string_view open = "JSON.parse('";
    constexpr std::string_view close = "')";
    std::string literal;
    // The extra eighth is room for escapes, to spare most regrowth; a text with more of them still
    // works, as the string grows.
    literal.reserve(open.size() + json_text.size() + json_text.size() / 8 + close.size());
    literal.append(open);
    for (const char c : json_text) {
        switch (c) {
            // The script engine undoes one level of escaping before JSON.parse sees the text, so a
            // backslash has to be doubled: {"a":"\n"} with an escaped line break is written with
            // \\n and reaches JSON.parse as it was. A bare quote would end the literal.
            case '\\':
            case '\'':
                literal.push_back('\\');
                literal.push_back(c);
                break;
            // Blanks between a text's tokens may be line breaks, which a
            // string literal cannot hold as they are.
            case '\n':
                literal.append("\\n");
                break;
            case '\r':
                literal.append("\\r");
                break;
            default:
                literal.push_back(c);
        }
    }
    literal.append(close);
    // Measured after escaping and with the wrapper included, since escapes can make the literal up
    // to twice as long as the text.
    if (literal.size() >= json_parse_limit) return std::string(json_text);
    return literal;
}

Expected<std::string, std::string> run_callback_script(std::uint32_t id, std::string_view json_text,
                                                       bool known_json) {
    // The text is spliced into a script, so it must be JSON and nothing else.
    if (!known_json && !json::accept(json_text)) {
        try {
            json parsed = json::parse(json_text);
        } catch (const json::exception& error) {
            return unexpected("JSON error: " + std::string(error.what()));
        }
        // Reached only if the parse does not throw after all, so a text that accept refused is
        // never spliced in.
        return unexpected(std::string("JSON error: invalid JSON"));
    }
    return run_callback_expression(id, json_value_expression(json_text));
}

// Sized for the worst case, "255," for each byte plus two brackets, then cut to what was used: the
// bytes 1 and 255 reserve 10 characters and fill 7, "[1,255]". No bytes give "[]".
std::string bytes_json(std::span<const std::uint8_t> bytes) {
    // At most three digits and a comma per byte, written in place: the array
    // may hold millions of them.
    std::string out(bytes.size() * 4 + 2, '\0');
    char* next = out.data();
    char* const end = next + out.size();
    *next++ = '[';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) *next++ = ',';
        // The result's error code is not looked at, because the size above leaves room for three
        // digits at every step.
        next = std::to_chars(next, end, bytes[i]).ptr;
    }
    *next++ = ']';
    out.resize(static_cast<std::size_t>(next - out.data()));
    return out;
}

std::string bytes_expression(std::span<const std::uint8_t> bytes) {
    return "new Uint8Array(" + bytes_json(bytes) + ").buffer";
}

// Neither the function name nor the arguments are encoded here; callers pass text that is already
// script, with the arguments separated by commas.
std::string bridge_internal_call(std::string_view function, std::string_view arguments) {
    // Rendered once: every parked body and every listener starts this way.
    static const std::string prefix = "window[" + js_string(names::bridge_object) + "][" +
                                      js_string(names::bridge_internals) + "].";
    std::string script;
    script.reserve(prefix.size() + function.size() + arguments.size() + 2);
    script.append(prefix).append(function).append("(").append(arguments).push_back(')');
    return script;
}

std::string fetch_parked_script(std::uint32_t data_id, std::uint32_t callback_id,
                                std::optional<std::uint64_t> index) {
    std::string arguments = std::to_string(data_id) + ", " + std::to_string(callback_id);
    // Tests for presence, not value, so index 0 is still sent as a third argument.
    if (index) arguments += ", " + std::to_string(*index);
    return bridge_internal_call("fetchParked", arguments);
}

std::string document_token_script(std::string_view token) {
    static const std::string prefix = "window[" + js_string(names::bridge_object) + "][" +
                                      js_string(names::document_token_field) + "] = ";
    // The token goes through the encoder, which adds the quotes, so the assignment gets a string
    // whatever characters the token holds.
    return prefix + js_string(token);
}

std::string console_error_script(std::string_view text) {
    return "console.error(" + js_string(text) + ")";
}

}  // namespace halvenor::bridge
