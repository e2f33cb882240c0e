/*
 * Records which document generation each web view shows, so that a reference kept from an earlier
 * document can be told apart.
 */
#include "bridge/document.hpp"

namespace halvenor::bridge {

DocumentRef DocumentTracker::begin(std::string_view webview) {
    std::lock_guard lock(m_mutex);
    // One counter serves all web views, so ending and beginning again yields a new number.
    const std::uint64_t generation = m_next++;
    m_current.insert_or_assign(std::string(webview), generation);
    return DocumentRef{std::string(webview), generation};
}

void DocumentTracker::end(std::string_view webview) {
    std::lock_guard lock(m_mutex);
    if (auto found = m_current.find(webview); found != m_current.end()) m_current.erase(found);
}

DocumentRef DocumentTracker::current(std::string_view webview) const {
    return DocumentRef{std::string(webview), current_generation(webview)};
}

std::uint64_t DocumentTracker::current_generation(std::string_view webview) const {
    std::lock_guard lock(m_mutex);
    auto found = m_current.find(webview);
    return found == m_current.end() ? 0 : found->second;
}

bool DocumentTracker::is_current(const DocumentRef& document) const {
    // Zero stands for no document; without this test a zero reference would match an unknown web
    // view.
    return document.generation != 0 && current_generation(document.webview) == document.generation;
}

}  // namespace halvenor::bridge
