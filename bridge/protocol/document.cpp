/*
 * Keeps, for each web view, the generation and token of the document it shows now. Beginning a
 * document replaces the web view's entry, and ending it removes the entry, while the counter runs
 * on, so a generation is not handed out twice. The queries read the same map under the same mutex
 * and report 0 or an empty token when there is no entry.
 */
#include "bridge/protocol/document.hpp"

#include <array>

#include "bridge/support/random.hpp"
#include "bridge/support/z85.hpp"

namespace halvenor::bridge {
namespace {

// 16 bytes from the random source, as Z85 text; empty should the source fail.
std::string new_token() {
    std::array<std::uint8_t, 16> bytes{};
    if (fill_random(bytes) != 0) return {};
    // Z85 needs a length divisible by four; 16 bytes give 20 characters.
    return *z85::encode(bytes);
}

}  // namespace

DocumentRef DocumentTracker::begin(std::string_view webview) {
    std::string token = new_token();  // a system call: before the lock
    std::lock_guard lock(m_mutex);
    // Numbered and stored under one lock, so a smaller generation cannot overwrite a larger one.
    const std::uint64_t generation = m_next++;
    // Unique still, though guessable, should the random source fail.
    if (token.empty()) token = "document-" + std::to_string(generation);
    m_current.insert_or_assign(std::string(webview), Shown{generation, std::move(token)});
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
    return found == m_current.end() ? 0 : found->second.generation;
}

std::string DocumentTracker::current_token(std::string_view webview) const {
    std::lock_guard lock(m_mutex);
    auto found = m_current.find(webview);
    return found == m_current.end() ? std::string() : found->second.token;
}

bool DocumentTracker::is_current(const DocumentRef& document) const {
    // Without the zero test, a reference to no document would match a web view that shows none.
    return document.generation != 0 && current_generation(document.webview) == document.generation;
}

}  // namespace halvenor::bridge
