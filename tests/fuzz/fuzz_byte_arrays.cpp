// The call reader (byte arrays packed, plain text read without the JSON
// library) against the general JSON reader, on the same text: the same
// verdict, the same error text word for word, the same value of the same
// kinds once unpacked, and the same bytes (or the same refusal) for a command that
// reads `rgba` as bytes. Arrays of every length are packed here, so that
// short inputs exercise the packing too; the first byte of the input chooses
// between that and the length the client packs from. Whatever reads, the
// reply writer writes back exactly the general writer's text.

#include <string>

#include "bridge/protocol/call_reader.hpp"
#include "bridge/protocol/json_text.hpp"
#include "bridge/resources/image.hpp"
#include "fuzz_support.hpp"
#include "tests/json_same.hpp"

using namespace halvenor;
using nlohmann::json;

namespace {

std::string rgba_bytes(const json& body) {
    if (!body.is_object()) return "no object";
    const auto rgba = body.find("rgba");
    if (rgba == body.end()) return "no rgba";
    auto bytes = bridge::json_bytes(*rgba);
    return bytes ? json(*bytes).dump() : "error: " + bytes.error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t min_size = data[0] % 2 ? std::size_t{1} : bridge::packed_array_min_size;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    const auto general = bridge::parse_page_json(text);
    auto fast = bridge::parse_page_json_packed(text, 0, min_size);
    FUZZ_CHECK(fast.has_value() == general.has_value());
    if (!general) {
        FUZZ_CHECK(fast.error() == general.error());
        return 0;
    }
    FUZZ_CHECK(bridge::safe_dump(*general) ==
               general->dump(-1, ' ', false, json::error_handler_t::replace));

    json kept = fast->value;
    const std::string_view rgba = "rgba";
    bridge::unpack_byte_arrays_except(kept, {&rgba, 1});
    FUZZ_CHECK(rgba_bytes(kept) == rgba_bytes(*general));

    bridge::unpack_byte_arrays(fast->value);
    FUZZ_CHECK(test_support::same_json(fast->value, *general));
    FUZZ_CHECK(fast->value.dump() == general->dump());
    return 0;
}
