/*
 * Converts between binary data and Z85 text in independent blocks, treating 4 bytes as one
 * big-endian 32-bit number written as 5 base-85 digits, highest first. Encoding indexes the
 * alphabet, and decoding uses the reverse table built from it at compile time. Neither direction
 * pads: a partial block is refused, and empty input gives empty output.
 */
#include "bridge/support/z85.hpp"

#include <array>

namespace halvenor::z85 {
namespace {

constexpr std::string_view alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

constexpr std::array<int, 256> make_decoder() {
    std::array<int, 256> table{};
    // Zero is the digit value of "0", so bytes outside the alphabet need -1 to be told apart.
    for (auto& entry : table) entry = -1;
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    }
    return table;
}

constexpr auto decoder = make_decoder();

}  // namespace

std::optional<std::string> encode(std::span<const std::uint8_t> data) {
    if (data.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(data.size() / 4 * 5);
    for (std::size_t i = 0; i < data.size(); i += 4) {
        std::uint32_t value = (std::uint32_t{data[i]} << 24) | (std::uint32_t{data[i + 1]} << 16) |
                              (std::uint32_t{data[i + 2]} << 8) | std::uint32_t{data[i + 3]};
        char block[5];
        // Remainders come out lowest digit first, so the block is filled from its end: bytes 0, 0,
        // 0, 86 give "00011".
        for (int j = 4; j >= 0; --j) {
            block[j] = alphabet[value % 85];
            value /= 85;
        }
        out.append(block, 5);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
    if (text.size() % 5 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 5 * 4);
    for (std::size_t i = 0; i < text.size(); i += 5) {
        // Five digits reach 85^5 - 1 = 4437053124, which is past 32 bits, so the sum is kept in 64
        // bits and checked before it is cut into bytes.
        std::uint64_t value = 0;
        for (std::size_t j = 0; j < 5; ++j) {
            const int digit = decoder[static_cast<unsigned char>(text[i + j])];
            if (digit < 0) return std::nullopt;
            value = value * 85 + static_cast<std::uint64_t>(digit);
        }
        if (value > 0xffffffffu) return std::nullopt;
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }
    return out;
}

}  // namespace halvenor::z85
