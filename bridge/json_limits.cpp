#include "bridge/json_limits.hpp"

namespace halvenor::bridge {

std::optional<std::string> json_depth_error(std::string_view text, std::size_t envelope_levels) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;  // the escaped character, whatever it is, is part of the string
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > max_json_depth + envelope_levels) {
                    return "JSON nested deeper than " + std::to_string(max_json_depth) +
                           " levels (at byte " + std::to_string(i) + ")";
                }
                break;
            case ']':
            case '}':
                // Unbalanced text is the parser's to refuse; never wrap below zero.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return std::nullopt;
}

Expected<nlohmann::json, std::string> parse_page_json(std::string_view text,
                                                      std::size_t envelope_levels) {
    if (auto error = json_depth_error(text, envelope_levels)) {
        return unexpected(std::move(*error));
    }
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& failure) {
        return unexpected(std::string(failure.what()));
    }
}

}  // namespace halvenor::bridge
