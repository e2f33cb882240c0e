#pragma once
// The `menu` command family: native menus built by the page, held in the
// calling web view's resource table, shown as menu bars or context menus
// through the MenuHost, and their clicks sent to page channels by menu id.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/channel.hpp"
#include "bridge/family.hpp"
#include "bridge/menu_model.hpp"
#include "bridge/resources.hpp"
#include "commands/menu_host.hpp"

namespace halvenor::commands {

inline constexpr std::string_view unexpected_kind_error = "unexpected menu item kind";
inline constexpr std::string_view menu_error_prefix = "menu error: ";
inline constexpr std::string_view predefined_needs_item_error =
    "a `Predefined` menu item needs `item` in its options";

// Texts of the default menu's submenus.
inline constexpr std::string_view default_edit_text = "Edit";
inline constexpr std::string_view default_window_text = "Window";
inline constexpr std::string_view default_help_text = "Help";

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

// A menu object as the page holds it in a resource table. Closing the id
// drops only this hold; the object stays wherever it is shown.
class MenuResource final : public bridge::Resource {
  public:
    explicit MenuResource(bridge::menu::ObjectRef object) : m_object(std::move(object)) {}
    const bridge::menu::ObjectRef& object() const { return m_object; }

  private:
    bridge::menu::ObjectRef m_object;
};

// What the About item of the default menu names.
struct MenuFacts {
    std::string name;
    std::string version;
};

struct MenuFamilyDeps {
    bridge::menu::Factory& factory;  // the process-wide id counter
    bridge::ResourceTables& tables;
    std::shared_ptr<MenuHost> host;
    MenuFacts facts;
};

std::unique_ptr<bridge::CommandFamily> make_menu_family(MenuFamilyDeps deps);

}  // namespace halvenor::commands
