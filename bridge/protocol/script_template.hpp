#pragma once
// Fills the placeholders of a page script (bridge/page/*.js). A placeholder
// is a name between two "@" signs, "@NAME@"; the caller supplies the text that
// replaces it, already in the form the script needs (a JSON-encoded value
// almost always: see the comment at the top of each .js file).

#include <initializer_list>
#include <string>
#include <string_view>

namespace halvenor::bridge {

// A placeholder's name, without the "@" signs, and the text put in its place.
// The text is only looked at during the call that renders with it.
struct ScriptValue {
    std::string_view name;
    std::string_view text;
};
using ScriptValues = std::initializer_list<ScriptValue>;

// Renders a script in one pass: each "@NAME@" of `source` whose name is in
// `values` or `more` is replaced by its text (where a name is given twice,
// the later entry wins, `more` after `values`). Inserted text is never
// scanned again, so a value that itself holds "@NAME@" is inserted as it is.
// Text between "@" signs that names no value stays as it is.
std::string render_script(std::string_view source, ScriptValues values, ScriptValues more = {});

}  // namespace halvenor::bridge
