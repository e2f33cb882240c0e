// Z85: decoding any text either fails or gives bytes that encode back to the
// same text; encoding any bytes of a whole number of blocks decodes back.

#include "bridge/support/z85.hpp"
#include "fuzz_support.hpp"

using namespace halvenor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto decoded = z85::decode(text)) {
        FUZZ_CHECK(decoded->size() == size / 5 * 4);
        auto encoded = z85::encode(*decoded);
        FUZZ_CHECK(encoded && *encoded == text);
    }

    const std::span<const std::uint8_t> bytes(data, size);
    auto encoded = z85::encode(bytes);
    FUZZ_CHECK(encoded.has_value() == (size % 4 == 0));
    if (encoded) {
        FUZZ_CHECK(encoded->size() == size / 4 * 5);
        auto decoded = z85::decode(*encoded);
        FUZZ_CHECK(decoded &&
                   std::equal(decoded->begin(), decoded->end(), bytes.begin(), bytes.end()));
    }
    return 0;
}
