#pragma once
// The image family (RGBA images the page holds by resource id) and the
// resources family (closing what the page holds).

#include <memory>
#include <string_view>

#include "bridge/protocol/family.hpp"
#include "bridge/resources/resources.hpp"

namespace halvenor::commands {

// This client decodes no image files.
inline constexpr std::string_view from_bytes_unsupported =
    "creating an image from encoded bytes is not supported in this client";
inline constexpr std::string_view from_path_unsupported =
    "creating an image from a file path is not supported in this client";

// Images live in the calling web view's table of `tables`.
std::unique_ptr<bridge::CommandFamily> make_image_family(bridge::ResourceTables& tables);

// `close` tries the calling web view's table, then its window's, then the
// application's.
std::unique_ptr<bridge::CommandFamily> make_resources_family(bridge::ResourceTables& tables);

}  // namespace halvenor::commands
