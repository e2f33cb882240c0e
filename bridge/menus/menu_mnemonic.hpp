#pragma once
// Menu texts in GTK's mnemonic form.
#include <string>
#include <string_view>

namespace halvenor::bridge::menu {

// Converts a menu text to GTK's mnemonic form: "&&" is a literal "&", a single
// "&" marks the mnemonic (GTK's "_"), and a literal "_" is doubled so that GTK
// shows it instead of taking it as a mnemonic.
std::string to_mnemonic(std::string_view text);

}  // namespace halvenor::bridge::menu
