/*
 * Keeps, for each menu id, the channel that gets its clicks and weak references to the objects
 * registered under that id. Registering does not keep an object alive, so dead entries linger
 * until `set` has seen enough growth or `release_except` sweeps; in between, `find` itself checks
 * for a live object. The mutex guards the map and both counters, and channels taken out are
 * collected in a vector that is destroyed after the lock.
 */
#include "commands/menu_channels.hpp"

#include <algorithm>
#include <utility>

namespace halvenor::commands {

bool MenuChannelRegistry::Entry::alive() const {
    // The latest object is the likeliest to live.
    return std::any_of(objects.rbegin(), objects.rend(),
                       [](const auto& object) { return !object.expired(); });
}

bool MenuChannelRegistry::Entry::prune() {
    std::erase_if(objects, [](const auto& object) { return object.expired(); });
    return !objects.empty();
}

bool MenuChannelRegistry::set(const bridge::menu::ObjectRef& object,
                              std::shared_ptr<bridge::PageChannel> channel,
                              const bridge::DocumentTracker& documents) {
    // Channels released here send their end marker, a script for the page:
    // outside the lock.
    std::vector<std::shared_ptr<bridge::PageChannel>> released;
    std::lock_guard lock(m_mutex);
    // Checked before the map is indexed, which would otherwise leave an entry without a channel.
    if (!documents.is_current(channel->document())) return false;
    Entry& entry = m_channels[object->id()];
    // Objects another document registered under the id are no longer its.
    if (entry.channel && entry.channel->document() != channel->document()) {
        m_objects -= entry.objects.size();
        entry.objects.clear();
    }
    released.push_back(std::exchange(entry.channel, std::move(channel)));
    entry.objects.push_back(object);
    ++m_objects;
    // Sweeping only after the count has about doubled keeps the cost per registration low. The
    // first sweep comes at 64 objects; if 40 survive it, the next comes at 144.
    if (m_objects >= 2 * m_swept_objects + 64) sweep_locked(released);
    return true;
}

void MenuChannelRegistry::sweep_locked(
    std::vector<std::shared_ptr<bridge::PageChannel>>& released) {
    // Counted anew, so callers may erase entries beforehand without adjusting the total.
    m_objects = 0;
    for (auto entry = m_channels.begin(); entry != m_channels.end();) {
        if (entry->second.prune()) {
            m_objects += entry->second.objects.size();
            ++entry;
            continue;
        }
        released.push_back(std::move(entry->second.channel));
        entry = m_channels.erase(entry);
    }
    m_swept_objects = m_objects;
}

std::shared_ptr<bridge::PageChannel> MenuChannelRegistry::find(std::string_view menu_id) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_channels.find(menu_id);
    if (found == m_channels.end() || !found->second.alive()) return nullptr;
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
    // Entries whose objects have died still count until a sweep.
    return m_channels.size();
}

}  // namespace halvenor::commands
