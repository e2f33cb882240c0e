#include "commands/menu_channels.hpp"

#include <utility>

namespace halvenor::commands {

bool MenuChannelRegistry::set(const bridge::menu::ObjectRef& object,
                              std::shared_ptr<bridge::PageChannel> channel,
                              const bridge::DocumentTracker& documents) {
    // Channels released here send their end marker, a script for the page:
    // outside the lock.
    std::vector<std::shared_ptr<bridge::PageChannel>> released;
    std::lock_guard lock(m_mutex);
    if (!documents.is_current(channel->document())) return false;
    Entry& entry = m_channels[object->id()];
    released.push_back(std::exchange(entry.channel, std::move(channel)));
    entry.object = object;
    if (m_channels.size() >= 2 * m_swept_size + 64) sweep_locked(released);
    return true;
}

void MenuChannelRegistry::sweep_locked(
    std::vector<std::shared_ptr<bridge::PageChannel>>& released) {
    std::erase_if(m_channels, [&](auto& entry) {
        if (!entry.second.object.expired()) return false;
        released.push_back(std::move(entry.second.channel));
        return true;
    });
    m_swept_size = m_channels.size();
}

std::shared_ptr<bridge::PageChannel> MenuChannelRegistry::find(std::string_view menu_id) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_channels.find(menu_id);
    if (found == m_channels.end() || found->second.object.expired()) return nullptr;
    return found->second.channel;
}

void MenuChannelRegistry::release_except(std::string_view webview_label, std::uint64_t generation) {
    std::vector<std::shared_ptr<bridge::PageChannel>> released;
    std::lock_guard lock(m_mutex);
    std::erase_if(m_channels, [&](auto& entry) {
        const bridge::DocumentRef& document = entry.second.channel->document();
        if (document.webview != webview_label || document.generation == generation) return false;
        released.push_back(std::move(entry.second.channel));
        return true;
    });
    sweep_locked(released);
}

std::size_t MenuChannelRegistry::size() const {
    std::lock_guard lock(m_mutex);
    return m_channels.size();
}

}  // namespace halvenor::commands
