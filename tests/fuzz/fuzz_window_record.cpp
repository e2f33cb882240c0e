// The window-record reader: any text is a record or a refusal, never a
// crash; a record that reads keeps the invariants the window shell relies on.

#include "fuzz_support.hpp"
#include "src/core/window_record.hpp"

using namespace halvenor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto record =
        config::parse_window_record(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!record) {
        FUZZ_CHECK(!record.error().empty());
        return 0;
    }
    // A position exists only with both coordinates.
    FUZZ_CHECK(record->position().has_value() == (record->x && record->y));
    return 0;
}
