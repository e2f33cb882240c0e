#pragma once
// Which page channel hears the clicks of each menu id.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/menus/menu_model.hpp"
#include "bridge/protocol/channel.hpp"
#include "bridge/protocol/document.hpp"

namespace halvenor::commands {

// Menu id -> the one page channel that hears its clicks. Ids need not be
// unique: a registration under a taken id replaces the earlier channel, and
// the entry lasts while any object registered under the id lives and the
// document that registered it is shown. Dropping one of several objects
// with the same id leaves the clicks of the others where they were, and a
// click never reaches a later document.
class MenuChannelRegistry {
  public:
    // Registers the channel for the object's id; false, with nothing
    // registered, when the channel's document is no longer shown.
    bool set(const bridge::menu::ObjectRef& object, std::shared_ptr<bridge::PageChannel> channel,
             const bridge::DocumentTracker& documents);
    std::shared_ptr<bridge::PageChannel> find(std::string_view menu_id) const;
    // Drops the web view's entries of documents other than `generation`.
    void release_except(std::string_view webview_label, std::uint64_t generation);
    std::size_t size() const;

  private:
    struct Entry {
        // Every object registered under the id for the channel's document.
        std::vector<std::weak_ptr<const bridge::menu::Object>> objects;
        std::shared_ptr<bridge::PageChannel> channel;

        bool alive() const;
        // Forgets the objects that are gone; false when none is left.
        bool prune();
    };
    // Drops the entries whose objects are all gone; called as the registry
    // grows, so that it stays proportional to the objects that live.
    void sweep_locked(std::vector<std::shared_ptr<bridge::PageChannel>>& released);

    mutable std::mutex m_mutex;
    std::map<std::string, Entry, std::less<>> m_channels;
    // Objects held by all entries, and how many there were after the last
    // sweep.
    std::size_t m_objects = 0;
    std::size_t m_swept_objects = 0;
};

}  // namespace halvenor::commands
