// Argument extraction: a call body (JSON, or raw bytes when the input starts
// with a NUL byte) read by key and converted to every argument type the
// families use, the image argument among them. Every failure must be the
// invalid-arguments text naming the key and the command; every integer that
// converts must be exactly the number the page sent.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bridge/protocol/args.hpp"
#include "bridge/protocol/call_reader.hpp"
#include "bridge/resources/image.hpp"
#include "fuzz_support.hpp"

using namespace halvenor;
using nlohmann::json;

namespace {

constexpr std::string_view command = "fuzzed";
const std::string_view keys[] = {"a", "label", "payload", "", "value", "items"};

void check_failure(const std::string& text, std::string_view key) {
    const std::string prefix =
        "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
    FUZZ_CHECK(text.starts_with(prefix));
}

template <class T>
void convert_each(const bridge::CallRequest& request, std::string_view key) {
    auto required = bridge::arg<T>(command, request, key);
    if (!required) check_failure(required.error(), key);
    auto optional = bridge::optional<T>(command, request, key);
    if (!optional) check_failure(optional.error(), key);
}

template <class T>
void check_integer(const json& value) {
    auto number = bridge::integer_value<T>(value);
    if (!number) return;
    // Never a rounded float, a boolean or a wrapped negative number.
    FUZZ_CHECK(value.is_number_integer());
    if (value.is_number_unsigned()) {
        FUZZ_CHECK(static_cast<std::uint64_t>(*number) == value.get<std::uint64_t>());
    } else {
        FUZZ_CHECK(static_cast<std::int64_t>(*number) == value.get<std::int64_t>());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bridge::CallRequest request;
    request.command = "plugin:fuzz|fuzzed";
    if (size > 0 && data[0] == 0) {
        request.body = bridge::Bytes(data + 1, data + size);
    } else {
        auto body =
            bridge::parse_page_json(std::string_view(reinterpret_cast<const char*>(data), size));
        if (!body) return 0;
        request.body = std::move(*body);
    }

    for (std::string_view key : keys) {
        auto raw = bridge::required_arg(command, request, key);
        if (!raw) check_failure(raw.error(), key);
        auto maybe = bridge::optional_arg(command, request, key);
        if (!maybe) {
            check_failure(maybe.error(), key);
        } else if (*maybe) {
            FUZZ_CHECK(!(*maybe)->is_null());
        }
        convert_each<std::string>(request, key);
        convert_each<bool>(request, key);
        convert_each<double>(request, key);
        convert_each<std::uint8_t>(request, key);
        convert_each<std::uint32_t>(request, key);
        convert_each<std::int32_t>(request, key);
        convert_each<std::uint64_t>(request, key);
        convert_each<std::int64_t>(request, key);
        convert_each<std::size_t>(request, key);
        convert_each<std::vector<std::string>>(request, key);
        convert_each<std::vector<std::size_t>>(request, key);
        convert_each<std::map<std::string, std::string>>(request, key);
        convert_each<json>(request, key);

        auto ref = bridge::optional_arg_ref(command, request, key);
        if (ref && *ref) {
            const json& value = **ref;
            check_integer<std::uint8_t>(value);
            check_integer<std::int32_t>(value);
            check_integer<std::uint32_t>(value);
            check_integer<std::int64_t>(value);
            check_integer<std::uint64_t>(value);
            // The image argument: every form is either an image whose pixels
            // fill it exactly, or a refusal.
            bridge::ResourceTable table([] { return Expected<std::uint32_t, std::string>(7u); });
            auto image = bridge::image_argument(value, table);
            if (image) {
                FUZZ_CHECK((*image)->rgba().size() ==
                           std::uint64_t{(*image)->width()} * (*image)->height() * 4);
            }
            auto bytes = bridge::json_bytes(value);
            if (bytes) FUZZ_CHECK(value.is_array() && bytes->size() == value.size());
        }
    }
    return 0;
}
