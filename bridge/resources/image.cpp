/*
 * Builds RGBA images from caller-supplied bytes and turns the JSON forms of an image argument into
 * such images. image_argument sorts the value by its JSON shape: an id is looked up in the
 * caller's table, while an object goes through json_bytes and integer_value to Image::create,
 * which checks the data length against the size. Failures travel back as text, and an image's
 * fields are const once it is built.
 */
#include "bridge/resources/image.hpp"

#include <algorithm>
#include <limits>

#include "bridge/protocol/args.hpp"
#include "bridge/protocol/call_reader.hpp"

namespace halvenor::bridge {
namespace {

constexpr std::size_t bytes_per_pixel = 4;

std::string size_text(std::uint32_t width, std::uint32_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// Parsed text gives unsigned numbers, values built in code signed ones; an
// unsigned number above 255 never reads as a signed one from 0 to 255.
bool is_byte(const nlohmann::json& value) {
    if (!value.is_number_integer()) return false;  // true for unsigned numbers too
    // An unsigned number beyond the signed range turns negative here, as 18446744073709551615
    // becomes -1, so the range test still refuses it.
    const auto number = value.get<std::int64_t>();
    return number >= 0 && number <= 255;
}

// Only an id that a table can hold counts as the resource form.
bool is_resource_id(const nlohmann::json& value) {
    return integer_value<ResourceId>(value).has_value();
}

}  // namespace

Expected<std::shared_ptr<Image>, std::string> Image::create(std::vector<std::uint8_t> rgba,
                                                            std::uint32_t width,
                                                            std::uint32_t height) {
    // Both factors are below 2^32, so their product fits in 64 bits; times
    // four it may not, and a wrapped count must never pass the check below.
    std::uint64_t needed = 0;
    // At 2147483648 x 2147483648 the product is 2^62 and four times that is 2^64, which would wrap
    // to 0 and match empty data.
    if (__builtin_mul_overflow(std::uint64_t{width} * height, bytes_per_pixel, &needed) ||
        needed > std::numeric_limits<std::size_t>::max()) {
        return unexpected("an RGBA image of " + size_text(width, height) + " pixels is too large");
    }
    if (rgba.size() != needed) {
        return unexpected("the RGBA data holds " + std::to_string(rgba.size()) +
                          " bytes, but an image of " + size_text(width, height) + " pixels needs " +
                          std::to_string(needed) + " (width x height x 4)");
    }
    return std::shared_ptr<Image>(new Image(std::move(rgba), width, height));
}

Expected<std::vector<std::uint8_t>, std::string> json_bytes(const nlohmann::json& value) {
    if (is_packed_bytes(value)) return value.get_binary();
    if (!value.is_array()) {
        return unexpected("[json.exception.type_error.302] type must be array, but is " +
                          std::string(value.type_name()));
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(value.size());
    for (const nlohmann::json& element : value) {
        // The second decode only supplies the error text, so it has to fail for whatever is_byte
        // refuses.
        if (!is_byte(element)) return unexpected(integer_value<std::uint8_t>(element).error());
        bytes.push_back(static_cast<std::uint8_t>(element.get<std::uint64_t>()));
    }
    return bytes;
}

Expected<std::shared_ptr<const Image>, std::string> image_argument(const nlohmann::json& value,
                                                                   const ResourceTable& table) {
    if (value.is_string()) {
        return unexpected(std::string(expected_rgba_prefix) + std::string(found_file_path));
    }
    // all_of holds for an empty array, so [] is refused as raw bytes, while [1, 256] falls through
    // to no_image_form.
    if (value.is_array() && std::ranges::all_of(value, is_byte)) {
        return unexpected(std::string(expected_rgba_prefix) + std::string(found_raw_bytes));
    }
    if (is_resource_id(value)) {
        // An id that is absent and an id of another kind of resource give the same error.
        auto image = table.get<Image>(value.get<ResourceId>());
        if (!image) return unexpected(std::move(image).error());
        return std::shared_ptr<const Image>(std::move(*image));
    }
    if (value.is_object()) {
        const auto rgba = value.find("rgba");
        const auto width = value.find("width");
        const auto height = value.find("height");
        if (rgba != value.end() && width != value.end() && height != value.end()) {
            auto bytes = json_bytes(*rgba);
            auto w = integer_value<std::uint32_t>(*width);
            auto h = integer_value<std::uint32_t>(*height);
            // A field that does not decode loses its own error and ends in no_image_form; once all
            // three decode, a length mismatch keeps the text from Image::create.
            if (bytes && w && h) {
                auto image = Image::create(std::move(*bytes), *w, *h);
                if (!image) return unexpected(std::move(image).error());
                return std::shared_ptr<const Image>(std::move(*image));
            }
        }
    }
    return unexpected(std::string(no_image_form));
}

}  // namespace halvenor::bridge
