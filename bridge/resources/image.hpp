#pragma once
// RGBA images held on the native side, and the image argument: the JSON forms
// in which a page passes an image to a command.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/resources/resources.hpp"
#include "bridge/support/expected.hpp"

namespace halvenor::bridge {

// Refusals of the image argument's path and bytes forms: this client decodes
// no image files.
inline constexpr std::string_view expected_rgba_prefix = "expected RGBA image data, found ";
inline constexpr std::string_view found_file_path = "a file path";
inline constexpr std::string_view found_raw_bytes = "raw bytes";
inline constexpr std::string_view no_image_form =
    "the image data matched none of the image forms: a file path, encoded bytes, an image "
    "resource id, or an object with `rgba`, `width` and `height`";

// Pixel data, four bytes per pixel (red, green, blue, alpha), rows top to
// bottom. The data always holds exactly width x height x 4 bytes.
class Image final : public Resource {
public:
    // Refuses data whose length is not width x height x 4 (and sizes whose
    // byte count does not fit in memory), so nothing ever reads past the end.
    static Expected<std::shared_ptr<Image>, std::string> create(std::vector<std::uint8_t> rgba,
                                                                std::uint32_t width,
                                                                std::uint32_t height);

    std::span<const std::uint8_t> rgba() const { return m_rgba; }
    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }

private:
    Image(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height)
        : m_rgba(std::move(rgba)), m_width(width), m_height(height) {}

    const std::vector<std::uint8_t> m_rgba;
    const std::uint32_t m_width;
    const std::uint32_t m_height;
};

// A JSON array of integers 0 to 255 as bytes, packed or not; the error names
// the first element that is not one.
Expected<std::vector<std::uint8_t>, std::string> json_bytes(const nlohmann::json& value);

// Decodes an image argument. The forms are tried in this order: a string (a
// file path, refused), an array of byte values (encoded bytes, refused), a
// number (the id of an image in `table`), an object {rgba, width, height}
// (a new image). Anything else is refused with `no_image_form`.
Expected<std::shared_ptr<const Image>, std::string> image_argument(const nlohmann::json& value,
                                                                   const ResourceTable& table);

}  // namespace halvenor::bridge
