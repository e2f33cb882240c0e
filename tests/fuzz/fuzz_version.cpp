// The version parser: a text that parses writes back as the same text (the
// strict form has exactly one spelling per version); anything else is
// refused without a crash.

#include "fuzz_support.hpp"
#include "src/core/version.hpp"

using namespace halvenor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto version = config::parse_version(text)) {
        FUZZ_CHECK(version->to_string() == text);
        auto again = config::parse_version(version->to_string());
        FUZZ_CHECK(again && *again == *version);
    }
    return 0;
}
