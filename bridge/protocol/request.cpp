/*
 * Turns the two forms in which a page's call arrives into a CallRequest: an HTTP-style request
 * with its ids, key and origin in headers, and a JSON message that holds ids and key as members.
 * parse_scheme_request and parse_message check step by step and return the text of the first check
 * that fails. message_reply_ids reads the same kind of message as parse_message, but streams it
 * and picks out only what a refusal needs. The last URL an OriginCheck remembers, kept under its
 * mutex, is the one piece of state that changes from call to call.
 */
#include "bridge/protocol/request.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>

#include "acl/reserved_names.hpp"
#include "bridge/protocol/call_reader.hpp"
#include "bridge/protocol/reader_errors.hpp"
#include "bridge/support/text.hpp"

namespace halvenor::bridge {
namespace {

using nlohmann::json;

// Takes an unsigned char because std::isalnum is undefined for negative values, which a plain char
// holding a byte above 0x7F can be. Blanks, quotes and "/" are not in the list, so they end up
// refused in a media type.
bool is_token_char(unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string header_missing(std::string_view name) {
    return "missing " + std::string(name) + " header";
}

// A header that must be visible ASCII text.
Expected<std::string, std::string> text_header(const Headers& headers, std::string_view name) {
    const std::string* value = find_header(headers, name);
    if (!value) return unexpected(header_missing(name));
    // The text is checked before it is copied out, so a caller that gets a value can put it in a
    // string or parse it without looking for control characters. The error texts use the name as
    // the caller spells it, not as the request spelled it.
    if (!text::is_visible_ascii(*value)) {
        return unexpected(std::string(name) + " header value must be a string");
    }
    return *value;
}

// Goes through text_header first, so an absent or unprintable id fails with that function's text,
// and the numeric-string text is left for a value that was read but is no number parse_u32
// accepts.
Expected<std::uint32_t, std::string> id_header(const Headers& headers, std::string_view name) {
    auto value = text_header(headers, name);
    if (!value) return unexpected(value.error());
    unsigned id = 0;
    if (!text::parse_u32(*value, id, false)) {
        return unexpected(std::string(name) + " header value must be a numeric string");
    }
    return static_cast<std::uint32_t>(id);
}

Expected<std::uint32_t, std::string> read_u32(std::string_view field, const json& value) {
    // The JSON reader stores 7 as unsigned but -1 as a signed and 7.0 as a floating number, so the
    // latter two fail here. The range is compared in 64 bits: 4294967296 is refused, where the
    // cast alone would turn it into 0.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > UINT32_MAX) {
        return unexpected(invalid_field_type(field, value, "u32"));
    }
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

Expected<void, std::string> read_options(const json& options, ParsedMessage& parsed) {
    // Null stands for options left out, and parsed keeps its defaults: no headers added and the
    // flag false.
    if (options.is_null()) return {};
    if (!options.is_object())
        return unexpected(invalid_field_type("options", options, "an object"));
    // A member that is present but null counts as absent, here and for the flag below.
    if (auto headers = options.find("headers"); headers != options.end() && !headers->is_null()) {
        if (!headers->is_object()) {
            return unexpected(invalid_field_type("headers", *headers, "a map of strings"));
        }
        for (const auto& [name, value] : headers->items()) {
            // The error names the single header at fault rather than the map: {"X-A": 5} gives
            // "invalid type: number for field `X-A`, expected a string". Headers appended before
            // it stay in parsed, so a caller must drop parsed on failure.
            if (!value.is_string()) return unexpected(invalid_field_type(name, value, "a string"));
            parsed.request.headers.emplace_back(name, value.get<std::string>());
        }
    }
    if (auto blocked = options.find("customProtocolIpcBlocked");
        blocked != options.end() && !blocked->is_null()) {
        if (!blocked->is_boolean()) {
            return unexpected(
                invalid_field_type("customProtocolIpcBlocked", *blocked, "a boolean"));
        }
        parsed.custom_protocol_ipc_blocked = blocked->get<bool>();
    }
    return {};
}

}  // namespace

// Works on the part before the first ";": " Text/HTML ; charset=utf-8" is cut to " Text/HTML ",
// trimmed and lower-cased to "text/html". Without a ";" the find gives npos and substr takes the
// whole value.
std::optional<std::string> parse_media_type(std::string_view value) {
    const std::string_view essence = text::trim_blanks(value.substr(0, value.find(';')));
    const std::size_t slash = essence.find('/');
    // Refuses a value with no slash, "/html" and "text/". A second slash, as in "a/b/c", passes
    // here but stays in the subtype "b/c", where the token check refuses it.
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == essence.size()) {
        return std::nullopt;
    }
    const auto valid = [](std::string_view part) {
        return std::ranges::all_of(part, [](unsigned char c) { return is_token_char(c); });
    };
    if (!valid(essence.substr(0, slash)) || !valid(essence.substr(slash + 1))) return std::nullopt;
    std::string type(essence);
    std::ranges::transform(type, type.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return type;
}

std::string command_from_url(std::string_view url) {
    // scheme://host/path?query#fragment: the path alone, without its "/".
    std::string_view rest = url;
    if (const auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
        rest.remove_prefix(scheme_end + 3);
        const auto path_start = rest.find_first_of("/?#");
        // A URL that stops after its host has no path, so its command is empty rather than the
        // host name.
        rest = path_start == std::string_view::npos ? std::string_view{} : rest.substr(path_start);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    // Takes off one slash only: a path of "//x" gives the command "/x".
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    return text::percent_decode_lossy(rest);
}

// Const for its callers, yet it updates the remembered value, so the lock covers the comparison,
// the parse and the store. Calls that share one OriginCheck therefore wait for each other.
bool OriginCheck::is_url(const std::string& origin) const {
    std::lock_guard lock(m_mutex);
    if (m_last_url == origin) return true;
    if (!g_uri_is_valid(origin.c_str(), G_URI_FLAGS_NONE, nullptr)) return false;
    // Stored only after a successful parse, so a refused value neither gets remembered nor pushes
    // out the last good one.
    m_last_url = origin;
    return true;
}

// Takes the request by value so that the body and headers can be moved into the result. The order
// of the checks decides which error a request with several problems gets: content type, key,
// origin, callback id, error id, then the body.
Expected<CallRequest, std::string> parse_scheme_request(HttpRequest http,
                                                        const OriginCheck& origins) {
    CallRequest request;
    request.command = command_from_url(http.url);

    std::string_view media_type = "application/octet-stream";
    // Declared outside the block below because media_type may become a view into it and is still
    // read when the body is handled.
    std::optional<std::string> parsed_type;
    if (const std::string* content_type = find_header(http.headers, "Content-Type")) {
        // The bridge's own calls name the type exactly; anything else is
        // parsed and lower-cased.
        if (*content_type == "application/json") {
            media_type = "application/json";
        } else {
            parsed_type = parse_media_type(*content_type);
            if (!parsed_type) return unexpected(std::string(unknown_content_type_error));
            media_type = *parsed_type;
        }
    }

    auto key = text_header(http.headers, names::invoke_key_header);
    if (!key) return unexpected(key.error());
    request.invoke_key = std::move(*key);

    // Points into http.headers, as the other lookups do, which is why the headers are moved into
    // the result only at the very end.
    const std::string* origin = find_header(http.headers, "Origin");
    if (!origin) return unexpected(std::string(missing_origin_error));
    if (!text::is_visible_ascii(*origin)) return unexpected(std::string(origin_not_string_error));
    if (!origins.is_url(*origin)) return unexpected(std::string(origin_not_url_error));
    request.origin_url = *origin;

    auto callback = id_header(http.headers, names::callback_header);
    if (!callback) return unexpected(callback.error());
    request.callback = *callback;
    auto error = id_header(http.headers, names::error_header);
    if (!error) return unexpected(error.error());
    request.error = *error;

    if (media_type == "application/octet-stream") {
        // Raw bytes are handed over without being looked at. A request with no Content-Type header
        // also ends here, through the default above.
        request.body = std::move(http.body);
    } else if (media_type == "application/json") {
        // An empty text is not valid JSON, so a call without arguments is given an empty object
        // instead of a parse error.
        if (http.body.empty()) {
            request.body = json::object();
        } else {
            auto parsed = parse_page_json_packed(std::string_view(
                reinterpret_cast<const char*>(http.body.data()), http.body.size()));
            if (!parsed) return unexpected(std::move(parsed).error());
            request.body = std::move(parsed->value);
            request.packed_arrays = parsed->has_packed;
        }
    } else {
        // Reached by a type that is well formed but has no reader here, such as "text/plain"; one
        // that does not parse has already failed with another text.
        return unexpected("content type " + std::string(media_type) + " is not implemented");
    }
    request.headers = std::move(http.headers);
    return request;
}

// Brings the object and array forms down to one table of pointers, so that the type checks and
// moves after it are written once. The message must stay alive and unmoved while those pointers
// are in use.
Expected<ParsedMessage, std::string> parse_message(std::string_view body, std::string_view url) {
    // The envelope is one level of its own: the payload may nest as deep as
    // a custom-scheme body.
    auto parsed_body = parse_page_json_packed(body, message_envelope_levels);
    if (!parsed_body) return unexpected(std::move(parsed_body).error());
    json message = std::move(parsed_body->value);
    const bool packed = parsed_body->has_packed;
    // Only the payload may stay packed: the envelope is read as JSON.
    if (is_packed_bytes(message)) unpack_byte_arrays(message);

    // The fields in their array order.
    constexpr std::array<std::string_view, 6> fields = {
        "cmd", "callback", "error", "payload", "options", names::invoke_key_field};
    // Point into the message, which is ours: the strings and the payload are
    // moved out of it rather than copied.
    std::array<json*, 6> values{};
    std::optional<std::string> document;
    // A named null that outlives the call, so that the choice between it and the real options
    // further down yields a reference and copies nothing.
    static const json absent_options = nullptr;
    if (message.is_array()) {
        // The array form has no names, so each position must be there: options that are not used
        // still have to be sent, as null.
        if (message.size() != fields.size()) {
            return unexpected("invalid length " + std::to_string(message.size()) +
                              ", expected an array of 6 elements");
        }
        for (std::size_t i = 0; i < fields.size(); ++i) values[i] = &message[i];
    } else if (message.is_object()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            auto found = message.find(fields[i]);
            if (found != message.end()) values[i] = &*found;
        }
        // Read here, judged by whoever knows which document is shown.
        if (auto token = message.find(names::document_token_field);
            token != message.end() && token->is_string()) {
            // Moves the text out of the message, leaving an empty string behind. A token of
            // another type is passed over without an error, and the array form has no place for
            // one.
            document = std::move(token->get_ref<std::string&>());
        }
        // Index 4, the options, is left out because an object may omit them. The order makes the
        // error name the first missing field: {} fails with "missing field `cmd`".
        for (std::size_t i : {0u, 1u, 2u, 3u, 5u}) {
            if (!values[i]) return unexpected(missing_field(fields[i]));
        }
    } else {
        return unexpected(invalid_type(message, "a message object"));
    }

    if (packed) {
        // Index 3, the payload, is skipped and keeps its packed arrays; packed_arrays tells the
        // receiver of the request about them. Options can still be a null pointer here in the
        // object form.
        for (std::size_t i : {0u, 1u, 2u, 4u, 5u}) {
            if (values[i]) unpack_byte_arrays(*values[i]);
        }
    }

    ParsedMessage parsed;
    if (!values[0]->is_string())
        return unexpected(invalid_field_type("cmd", *values[0], "a string"));
    auto callback = read_u32("callback", *values[1]);
    if (!callback) return unexpected(callback.error());
    parsed.request.callback = *callback;
    auto error = read_u32("error", *values[2]);
    if (!error) return unexpected(error.error());
    parsed.request.error = *error;
    if (auto options = read_options(values[4] ? *values[4] : absent_options, parsed); !options) {
        return unexpected(options.error());
    }
    if (!values[5]->is_string()) {
        return unexpected(invalid_field_type(fields[5], *values[5], "a string"));
    }
    // The moves wait until the checks have passed, because those read the values through the same
    // pointers.
    parsed.request.command = std::move(values[0]->get_ref<std::string&>());
    parsed.request.body = std::move(*values[3]);
    parsed.request.packed_arrays = packed;
    parsed.request.invoke_key = std::move(values[5]->get_ref<std::string&>());
    // The origin is the URL the caller passes, not a member of the message, so the JSON cannot set
    // it.
    parsed.request.origin_url = std::string(url);
    parsed.document_token = std::move(document);
    return parsed;
}

}  // namespace halvenor::bridge

namespace halvenor::bridge {

namespace {

// Reads the scalar members of a message's envelope and nothing below them:
// the nested values are skipped as they stream past, so nothing deep is
// ever built, and every byte is read once.
class EnvelopeScalars : public nlohmann::json_sax<json> {
  public:
    // Both flags stay false when the whole text is a single scalar, and message_reply_ids then
    // finds no ids.
    bool is_object = false;
    bool is_array = false;
    // An object's scalar members by key (the last one of a repeated key);
    // an array's scalar elements in order.
    std::map<std::string, json, std::less<>> members;
    // Nested values leave no gap, so whatever follows one moves down: ["c", 1, 2, {}, null, "k"]
    // keeps five elements, with "k" at index 4.
    std::vector<json> elements;

    bool null() override { return scalar(nullptr); }
    bool boolean(bool value) override { return scalar(value); }
    bool number_integer(number_integer_t value) override { return scalar(value); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(value); }
    bool number_float(number_float_t value, const string_t&) override { return scalar(value); }
    bool string(string_t& value) override { return scalar(std::move(value)); }
    // JSON text has no binary values; the override is here because the base class declares it pure
    // virtual.
    bool binary(binary_t&) override { return scalar(nullptr); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        if (m_depth == 1) m_key = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        // False ends the parse and makes sax_parse return false, so a malformed text yields no ids
        // even if they had already been read.
        return false;
    }

  private:
    bool scalar(json value) {
        // Depth 1 is directly inside the outermost container. Deeper scalars are dropped, and
        // returning true keeps the parse going past them.
        if (m_depth != 1) return true;
        if (is_object) {
            members.insert_or_assign(m_key, std::move(value));
        } else {
            elements.push_back(std::move(value));
        }
        return true;
    }

    // Depth 0 decides the kind of the envelope. For {"callback": 1, "callback": []} the erase
    // below removes the 1, so the id counts as missing, in line with the last value of a repeated
    // key being the one that counts.
    bool open(bool object) {
        if (m_depth == 0) {
            is_object = object;
            is_array = !object;
        } else if (m_depth == 1 && is_object) {
            // A nested value in place of an earlier scalar of the same key.
            if (auto found = members.find(m_key); found != members.end()) members.erase(found);
        }
        ++m_depth;
        return true;
    }

    bool close() {
        --m_depth;
        return true;
    }

    // Containers open at the moment. A counter is all that nesting costs here, however deep the
    // text goes.
    std::size_t m_depth = 0;
    std::string m_key;
};

}  // namespace

std::optional<ReplyIds> message_reply_ids(std::string_view body) {
    // A text within the depth limit is turned away at once, so the second read is spent only on
    // messages that were too deep.
    if (!json_depth_error(body, message_envelope_levels)) return std::nullopt;
    EnvelopeScalars envelope;
    if (!json::sax_parse(body, &envelope)) return std::nullopt;
    const json* callback = nullptr;
    const json* error = nullptr;
    const json* key = nullptr;
    const json* document = nullptr;
    if (envelope.is_object) {
        const auto member = [&](std::string_view name) -> const json* {
            auto found = envelope.members.find(name);
            return found == envelope.members.end() ? nullptr : &found->second;
        };
        callback = member("callback");
        error = member("error");
        key = member(names::invoke_key_field);
        document = member(names::document_token_field);
    } else if (envelope.is_array && envelope.elements.size() >= 4) {
        // [cmd, callback, error, payload, options, key] with the nested
        // members dropped: the ids come first and the key last.
        callback = &envelope.elements[1];
        // With payload and options both nested, just cmd, the two ids and the key remain, hence
        // the minimum of four. Scalar payloads or options come after the ids and before the key,
        // so neither end shifts.
        error = &envelope.elements[2];
        key = &envelope.elements.back();
    }
    // The string test has to come before the get below, which throws on any other type.
    if (!callback || !error || !key || !key->is_string()) return std::nullopt;
    auto callback_id = read_u32("callback", *callback);
    auto error_id = read_u32("error", *error);
    if (!callback_id || !error_id) return std::nullopt;
    ReplyIds ids{*callback_id, *error_id, key->get<std::string>(), std::nullopt};
    // A token that is not a string is treated as absent, as parse_message does.
    if (document && document->is_string()) ids.document_token = document->get<std::string>();
    return ids;
}

}  // namespace halvenor::bridge
