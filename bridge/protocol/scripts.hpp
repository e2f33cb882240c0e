#pragma once
// The scripts the bridge injects into every document of the main frame
// (rendered from bridge/page/*.js), and the expressions it evaluates to
// deliver replies and channel messages. Every value that goes into a script
// passes through the JSON encoder.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/protocol/call.hpp"
#include "bridge/support/expected.hpp"

namespace halvenor::bridge {

// Name of the script message handler (the fallback transport).
inline constexpr std::string_view message_handler_name = "ipc";

// Past this size a JSON text is no longer written as a string literal for
// JSON.parse (see json_value_expression).
inline constexpr std::size_t json_parse_limit = (std::size_t{1} << 30) - 2;

// 1. window.ipc: a frozen object whose postMessage reaches the message handler.
std::string ipc_script();

// 2. The page-global shell flag and the read-only bridge object.
std::string bootstrap_script();

// 3. The transport: rendered once per run with the invoke key kept in a
// variable private to the script.
std::string render_transport_script(std::string_view invoke_key);

// 4. The labels of the window and web view that hold the document.
std::string metadata_script(std::string_view window_label, std::string_view webview_label);

// 5. The core: pattern record, entry point, callback registry, invoke and the
// event-delivery function.
std::string core_script(std::string_view pattern, bool freeze_object_prototype);

// 6. A family's own script, in a function scope of its own.
std::string wrap_family_script(std::string_view script);

// The injected list, in order.
std::vector<std::string> user_scripts(std::string_view transport_script, std::string_view core,
                                      std::string_view window_label, std::string_view webview_label,
                                      std::span<const std::string> family_scripts);

// The script expression that gives the page the value of a JSON text.
// Objects and arrays are JSON.parse of a string literal of the text: written
// as an object literal, a member named "__proto__" would set the object's
// prototype and be lost, which JSON.parse does not do (and engines read the
// string form faster). Strings, numbers, true, false and null read the same
// either way and stay as they are; so does a text whose literal would reach
// json_parse_limit.
std::string json_value_expression(std::string_view json_text);

// "window.<bridge>.runCallback(<id>, <argument>)" for a JSON text, its
// value given by json_value_expression. Fails with "JSON error: ..." when
// the text is not valid JSON. `known_json` skips the check for text the
// JSON writer produced.
Expected<std::string, std::string> run_callback_script(std::uint32_t id, std::string_view json_text,
                                                       bool known_json = false);

// The same with an argument that is already a script expression.
std::string run_callback_expression(std::uint32_t id, std::string_view expression);

// "new Uint8Array([...]).buffer" for bytes.
std::string bytes_expression(std::span<const std::uint8_t> bytes);

// Bytes as the JSON array of their numbers.
std::string bytes_json(std::span<const std::uint8_t> bytes);

// A call of one of the bridge's internal functions, which the core script
// captured before any page script ran: "window[bridge][internals].f(args)".
std::string bridge_internal_call(std::string_view function, std::string_view arguments);

// A script that fetches the body parked under `data_id` and hands it to the
// callback: as it is, or with `index` as { message, index } of a channel.
std::string fetch_parked_script(std::uint32_t data_id, std::uint32_t callback_id,
                                std::optional<std::uint64_t> index);

// Hands the document its token (see the transport script).
std::string document_token_script(std::string_view token);

// console.error("JSON error: ...") for a malformed message.
std::string console_error_script(std::string_view text);

}  // namespace halvenor::bridge
