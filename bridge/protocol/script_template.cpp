/*
 * Copies a script to the output from left to right, putting a value's text in place of each known
 * name between two "@" signs. The search goes on behind the inserted text, in the source.
 */
#include "bridge/protocol/script_template.hpp"

namespace halvenor::bridge {

std::string render_script(std::string_view source, ScriptValues values, ScriptValues more) {
    std::string out;
    out.reserve(source.size() + 256);
    std::size_t at = 0;
    while (at < source.size()) {
        const std::size_t open = source.find('@', at);
        if (open == std::string_view::npos) break;
        const std::size_t close = source.find('@', open + 1);
        if (close == std::string_view::npos) break;
        const std::string_view name = source.substr(open + 1, close - open - 1);
        const std::string_view* text = nullptr;
        for (const ScriptValues& list : {values, more}) {
            for (const ScriptValue& value : list) {
                if (value.name == name) text = &value.text;
            }
        }
        if (text == nullptr) {
            // Not a placeholder: the closing "@" may open the next one.
            out.append(source.substr(at, close - at));
            // For "@a@OS@" this copies "@a" and resumes at the second "@", so "@OS@" is still
            // found.
            at = close;
            continue;
        }
        out.append(source.substr(at, open - at));
        out.append(*text);
        at = close + 1;
    }
    // Also copies a tail holding a lone "@".
    out.append(source.substr(at));
    return out;
}

}  // namespace halvenor::bridge
