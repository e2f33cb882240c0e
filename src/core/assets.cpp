/*
 * Maps a requested path to a stored asset. lookup normalizes the path, then returns the first
 * candidate the table holds, so "/docs/" becomes "docs" and tries docs, docs.html, docs/index.html
 * and index.html.
 */
#include "src/core/assets.hpp"

#include "bridge/support/text.hpp"

namespace halvenor::config {

AssetTable::AssetTable(std::map<std::string, Asset, std::less<>> assets,
                       std::vector<std::string> global_hashes)
    : m_assets(std::move(assets)), m_global_hashes(std::move(global_hashes)) {}

std::string AssetTable::normalize(std::string_view request_path) {
    // The slash goes before decoding, so a trailing "%2F" survives as a slash in the name.
    if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
    std::string path = text::percent_decode_lossy(request_path);
    if (path.empty()) return "index.html";
    if (path.front() == '/') path.erase(0, 1);
    return path;
}

std::vector<std::string> AssetTable::candidates(std::string_view normalized_path) {
    const std::string path(normalized_path);
    return {path, path + ".html", path + "/index.html", "index.html"};
}

// Since index.html is the last candidate, an unknown path yields that page, and the error appears
// only when the table lacks it too. The pointer refers into the table and is valid only while the
// table lives.
Expected<const Asset*> AssetTable::lookup(std::string_view request_path) const {
    const std::string path = normalize(request_path);
    for (const std::string& candidate : candidates(path)) {
        if (auto found = m_assets.find(candidate); found != m_assets.end()) return &found->second;
    }
    return unexpected(std::string(asset_not_found_error) + path);
}

}  // namespace halvenor::config
