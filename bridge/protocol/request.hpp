#pragma once
// Turning what a transport received into a CallRequest: the custom-scheme
// request (headers and body) and the message-handler message (JSON).

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/protocol/call.hpp"
#include "bridge/protocol/http.hpp"
#include "bridge/support/expected.hpp"

namespace halvenor::bridge {

inline constexpr std::string_view unknown_content_type_error = "unknown content type";
inline constexpr std::string_view missing_origin_error = "missing Origin header";
inline constexpr std::string_view origin_not_string_error = "Origin header value must be a string";
inline constexpr std::string_view origin_not_url_error = "Origin header is not a valid URL";

// The media type of a Content-Type value ("type/subtype", lower case), or
// nullopt when it does not parse.
std::optional<std::string> parse_media_type(std::string_view value);

// The command identifier from an ipc URL: its path without the leading "/",
// percent-decoded, invalid UTF-8 replaced.
std::string command_from_url(std::string_view url);

// Whether an Origin header value is a URL, remembering the last value that
// was: a page sends all its calls with one Origin, and parsing it as a URL is
// a good part of reading a small call.
class OriginCheck {
  public:
    bool is_url(const std::string& origin) const;

  private:
    mutable std::mutex m_mutex;
    mutable std::optional<std::string> m_last_url;
};

// Parses a custom-scheme POST; the error is the text of the first failed check.
Expected<CallRequest, std::string> parse_scheme_request(HttpRequest request,
                                                        const OriginCheck& origins = {});

struct ParsedMessage {
    CallRequest request;
    bool custom_protocol_ipc_blocked = false;
    // The token of the document that sent it, when the message names one.
    std::optional<std::string> document_token;
};

// Parses a message-handler message (object or six-element array form); the
// error is the JSON reader's message.
Expected<ParsedMessage, std::string> parse_message(std::string_view body, std::string_view url);

// A message's envelope is one JSON level above the payload.
inline constexpr std::size_t message_envelope_levels = 1;

struct ReplyIds {
    std::uint32_t callback = 0;
    std::uint32_t error = 0;
    std::string invoke_key;
    std::optional<std::string> document_token;
};

// The reply ids and key of a message that nests too deep to be read, so its
// call can still be refused instead of never settling; nullopt for any other
// message, and when the ids or the key cannot be read.
std::optional<ReplyIds> message_reply_ids(std::string_view body);

}  // namespace halvenor::bridge
