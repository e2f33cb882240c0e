#pragma once
// A command family compiled only into test and benchmark builds
// (HALVENOR_TEST_FAMILY): echoes, byte replies and channel messages that let
// the end-to-end tests and benchmarks drive the bridge before the product
// families exist. Product builds neither compile nor grant it.

#include <array>
#include <memory>
#include <string_view>

#include "acl/authority.hpp"
#include "bridge/protocol/family.hpp"

namespace halvenor::commands {

inline constexpr std::string_view test_family_name = "echo";
inline constexpr std::array<std::string_view, 10> test_family_commands = {
    "echo", "bytes", "channel", "drop", "headers", "label", "delay", "park", "parked", "throw"};

// Test builds write the run's invoke key to the file this variable names, so
// end-to-end tests can check that no page-visible text reveals it.
inline constexpr const char* invoke_key_file_variable = "HALVENOR_TEST_INVOKE_KEY_FILE";

// When set, the family's set-up fails, so tests can see start-up end.
inline constexpr const char* fail_setup_variable = "HALVENOR_TEST_FAIL_SETUP";

std::unique_ptr<bridge::CommandFamily> make_test_family();

// Grants the family's commands to the main window's local pages, as the
// product's own commands are granted.
void grant_test_family(acl::AllowTable& allow);

}  // namespace halvenor::commands
