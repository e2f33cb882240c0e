// Build-time tool: sets the package-format code in an executable file, so the
// packaged program's `bundle_type` names the package it came in.
//
//   halvenor_set_package_format FILE CODE      (CODE: DEB, RPM, APP, MSI or NSS)

#include <cstdio>

#include "packaging/package_marker.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE CODE\n", argv[0]);
        return 2;
    }
    auto previous = halvenor::packaging::set_package_format(argv[1], argv[2]);
    if (!previous) {
        std::fprintf(stderr, "%s: %s\n", argv[0], previous.error().c_str());
        return 1;
    }
    std::printf("%s: package format %s (was %s)\n", argv[1], argv[2], previous->c_str());
    return 0;
}
