#pragma once
// The table of documents that the local asset scheme may serve.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/support/expected.hpp"

namespace halvenor::config {

struct Asset {
    std::string path;
    std::string media_type;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> csp_hashes;
};

inline constexpr std::string_view asset_not_found_error = "asset not found: ";

class AssetTable {
public:
    AssetTable() = default;
    explicit AssetTable(std::map<std::string, Asset, std::less<>> assets,
                        std::vector<std::string> global_hashes = {});

    // The path as requested: one trailing "/" removed, percent-decoded, empty
    // meaning "index.html", one leading "/" dropped.
    static std::string normalize(std::string_view request_path);

    // The candidates tried in order for a normalized path.
    static std::vector<std::string> candidates(std::string_view normalized_path);

    // The first candidate present in the table, or "asset not found: " + path.
    Expected<const Asset*> lookup(std::string_view request_path) const;

    std::span<const std::string> global_hashes() const { return m_global_hashes; }
    bool empty() const { return m_assets.empty(); }

private:
    std::map<std::string, Asset, std::less<>> m_assets;
    std::vector<std::string> m_global_hashes;
};

}  // namespace halvenor::config
