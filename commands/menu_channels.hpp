#pragma once
// Which page channel hears the clicks of each menu id.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/channel.hpp"
#include "bridge/document.hpp"
#include "bridge/menu_model.hpp"

namespace halvenor::commands {

// Menu id -> the one page channel that hears its clicks. A registration
// under a taken id replaces the earlier channel. An entry lasts while the
// object it was made for lives and the document that registered it is shown:
// a click never reaches a later document.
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
        std::weak_ptr<const bridge::menu::Object> object;
        std::shared_ptr<bridge::PageChannel> channel;
    };
    // Drops the entries whose object is gone; called as the registry grows.
    void sweep_locked(std::vector<std::shared_ptr<bridge::PageChannel>>& released);

    mutable std::mutex m_mutex;
    std::map<std::string, Entry, std::less<>> m_channels;
    std::size_t m_swept_size = 0;
};

}  // namespace halvenor::commands
