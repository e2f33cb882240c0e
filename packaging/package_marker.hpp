#pragma once
// The package-format marker as a packaging step sees it: 27 bytes in the
// executable file, a fixed 24-byte prefix and a three-letter code (DEB, RPM,
// APP, MSI, NSS) that the program's `bundle_type` command reads at run time.
// A package of another format rewrites the code in the packaged copy.

#include <cstddef>
#include <string>
#include <string_view>

#include "bridge/support/expected.hpp"

namespace halvenor::packaging {

// Offset of the marker's code in `image`, the bytes of an executable file.
// The marker is the prefix followed by three capital letters, and it must lie
// in the file exactly once: the prefix alone also appears where the program
// parses a marker text, so only a prefix followed by a code counts.
Expected<std::size_t, std::string> find_marker_code(std::string_view image);

// Replaces the marker's code in the file at `path` by `code`, which must be
// one of the codes the marker rule knows. Answers the code the file held
// before. The file is changed in place (its mode and owner stay) and only
// once every check has passed.
Expected<std::string, std::string> set_package_format(const std::string& path,
                                                      std::string_view code);

}  // namespace halvenor::packaging
