#pragma once
// Native objects that the page holds by number: a resource table per web view,
// per window and for the whole application. Every family that hands native
// objects to the page (images, menus, menu items) names them through these
// tables, and `plugin:resources|close` drops them.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/support/expected.hpp"

namespace halvenor::bridge {

// The argument that names a resource id in every command that takes one.
inline constexpr std::string_view resource_id_key = "rid";

using ResourceId = std::uint32_t;

// "The resource id N is invalid."
std::string invalid_resource_error(ResourceId id);

// A table holds at most this many resources. A page that keeps adding images
// or menu items without closing them would otherwise grow the native side
// without end; real pages hold a few hundred at most. Entries outlive the
// document that made them (a page may keep its handles across a reload),
// but when the table is full those of earlier documents make room first.
inline constexpr std::size_t max_table_resources = 10000;
inline constexpr std::string_view resource_table_full_error =
    "too many resources: a resource table holds at most 10000; close some first";

// A native object handed to the page. Its kind is its C++ type: a get of a
// kind succeeds only for objects of that type (or derived from it).
class Resource {
  public:
    virtual ~Resource() = default;
    // Runs when the page closes the id. The default only drops the table's
    // hold, which is all an image needs; kinds that show something (menus)
    // do their own closing.
    virtual void close() {}
};

// Draws one 32-bit value; fails with a text when the source cannot deliver.
using RandomSource = std::function<Expected<std::uint32_t, std::string>()>;

// The operating system's random source (getrandom).
RandomSource os_random_source();

// One table. Every operation holds the table's lock for its whole duration,
// except that a closed resource's close action runs after the entry is gone
// and the lock released, so a close action may use the table itself.
class ResourceTable {
  public:
    explicit ResourceTable(RandomSource random = os_random_source());

    // Inserts under a fresh random id, for the document of `generation`, and
    // returns the id. An id that is already in use is never overwritten:
    // another one is drawn. A full table first lets go of the entries of
    // earlier documents (smaller generations); if that leaves no room it
    // refuses with resource_table_full_error.
    Expected<ResourceId, std::string> add(std::shared_ptr<Resource> resource,
                                          std::uint64_t generation = 0);
    // Inserts all or none: the ids in order, or the first refusal with
    // nothing inserted.
    Expected<std::vector<ResourceId>, std::string> add_all(
        std::vector<std::shared_ptr<Resource>> resources, std::uint64_t generation = 0);
    // Whether `count` more entries of the document fit now. Commands that
    // change something before adding what they hand back check this first,
    // so a full table refuses before anything has changed.
    bool has_room(std::size_t count, std::uint64_t generation = 0) const;

    // The resource under `id` if it is a T, else the invalid-resource text.
    template <class T>
    Expected<std::shared_ptr<T>, std::string> get(ResourceId id) const {
        std::shared_ptr<T> found = std::dynamic_pointer_cast<T>(find(id));
        if (!found) return unexpected(invalid_resource_error(id));
        return found;
    }

    // Removes the entry and runs its close action; false when the id is absent.
    bool close(ResourceId id);

    // Removes every entry without running close actions.
    void clear();

    std::size_t size() const;

  private:
    struct Entry {
        std::shared_ptr<Resource> resource;
        std::uint64_t generation = 0;
    };
    using Entries = std::unordered_map<ResourceId, Entry>;

    std::shared_ptr<Resource> find(ResourceId id) const;
    // Room for `count` more entries of `generation`, moving entries of
    // earlier documents into `released` (let go after the lock) if needed.
    bool make_room_locked(std::size_t count, std::uint64_t generation,
                          std::vector<std::shared_ptr<Resource>>& released);
    std::size_t room_locked(std::uint64_t generation) const;

    mutable std::mutex m_mutex;
    RandomSource m_random;
    Entries m_entries;
};

// The tables of the application, its windows and its web views, by label.
// The registry's own lock guards only the maps; it is never held while a
// table is used, so no two table locks are ever held together.
class ResourceTables {
  public:
    explicit ResourceTables(RandomSource random = os_random_source());

    ResourceTable& app() { return *m_app; }

    // The table of a web view (remembering the window that holds it) or of a
    // window, made on first use.
    std::shared_ptr<ResourceTable> webview(const std::string& webview_label,
                                           const std::string& window_label);
    std::shared_ptr<ResourceTable> window(const std::string& window_label);

    // The same without making one (nullptr when there is none).
    std::shared_ptr<ResourceTable> find_webview(std::string_view webview_label) const;
    std::shared_ptr<ResourceTable> find_window(std::string_view window_label) const;

    // Closes `id` in the web view's table, else in its window's, else in the
    // application's; false when none of them holds it.
    bool close(ResourceId id, std::string_view webview_label, std::string_view window_label);

    // A window went away: its table and the tables of its web views go too.
    void remove_window(std::string_view window_label);
    void remove_webview(std::string_view webview_label);

    // Empties every table without running close actions (at exit).
    void clear_all();

  private:
    struct WebviewEntry {
        std::string window_label;
        std::shared_ptr<ResourceTable> table;
    };

    RandomSource m_random;
    std::shared_ptr<ResourceTable> m_app;
    mutable std::mutex m_mutex;
    std::map<std::string, WebviewEntry, std::less<>> m_webviews;
    std::map<std::string, std::shared_ptr<ResourceTable>, std::less<>> m_windows;
};

}  // namespace halvenor::bridge
