/*
 * Keeps native objects under random 32-bit ids in tables that each have a lock of their own, and
 * keeps a registry that maps window and web view labels to those tables. Adding first makes room,
 * at the cost of entries from earlier generations, and then draws ids until one is unused. What is
 * evicted, closed or cleared moves into a local declared before the lock guard: locals die in
 * reverse order, so the mutex is unlocked before those handles are let go. The registry hands out
 * shared pointers, so a table stays usable for its holder after its label is removed.
 */
#include "bridge/resources/resources.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bridge/support/random.hpp"

namespace halvenor::bridge {
namespace {

constexpr std::string_view random_failure_prefix = "cannot draw a resource id: ";

// A table holds at most a few thousand ids out of four billion, so a collision
// is rare and two in a row rarer still; this many failed draws in a row means
// the source is not random at all, and going on would never end.
constexpr int max_draws = 64;

}  // namespace

std::string invalid_resource_error(ResourceId id) {
    return "The resource id " + std::to_string(id) + " is invalid.";
}

RandomSource os_random_source() {
    return []() -> Expected<std::uint32_t, std::string> {
        std::uint32_t value = 0;
        // A nonzero result is an errno value, which strerror turns into text.
        if (const int error =
                fill_random({reinterpret_cast<unsigned char*>(&value), sizeof value})) {
            return unexpected(std::string(random_failure_prefix) + std::strerror(error));
        }
        return value;
    };
}

ResourceTable::ResourceTable(RandomSource random) : m_random(std::move(random)) {}

// The caller must hold m_mutex, which is not recursive. In a full table, entries of earlier
// generations count as free: with 10000 entries, 300 of them older than `generation`, kept drops
// to 9700 and the room is 300.
std::size_t ResourceTable::room_locked(std::uint64_t generation) const {
    std::size_t kept = m_entries.size();
    if (kept >= max_table_resources) {
        for (const auto& [id, entry] : m_entries) {
            if (entry.generation < generation) --kept;
        }
    }
    return kept >= max_table_resources ? 0 : max_table_resources - kept;
}

bool ResourceTable::make_room_locked(std::size_t count, std::uint64_t generation,
                                     std::vector<std::shared_ptr<Resource>>& released) {
    if (m_entries.size() + count <= max_table_resources) return true;
    // Tested before anything is erased, so a refusal leaves the table as it was.
    if (room_locked(generation) < count) return false;
    std::erase_if(m_entries, [&](auto& entry) {
        if (entry.second.generation >= generation) return false;
        // The handle is moved out before the entry is erased, so the erase destroys no resource.
        // Evicted resources do not get their close action.
        released.push_back(std::move(entry.second.resource));
        return true;
    });
    return true;
}

Expected<ResourceId, std::string> ResourceTable::add(std::shared_ptr<Resource> resource,
                                                     std::uint64_t generation) {
    // Resources let go to make room are released after the lock, so their
    // destructors never run while the table is locked.
    std::vector<std::shared_ptr<Resource>> released;
    std::lock_guard lock(m_mutex);
    if (!make_room_locked(1, generation, released)) {
        return unexpected(std::string(resource_table_full_error));
    }
    for (int draw = 0; draw < max_draws; ++draw) {
        auto id = m_random();
        if (!id) return unexpected(std::move(id).error());
        // The handle is copied into the entry, so a draw that hits a used id still leaves
        // `resource` for the next draw. try_emplace leaves an existing entry untouched.
        if (m_entries.try_emplace(*id, Entry{resource, generation}).second) return *id;
    }
    return unexpected(std::string(random_failure_prefix) + "every id drawn was already in use");
}

Expected<std::vector<ResourceId>, std::string> ResourceTable::add_all(
    std::vector<std::shared_ptr<Resource>> resources, std::uint64_t generation) {
    std::vector<std::shared_ptr<Resource>> released;
    std::lock_guard lock(m_mutex);
    // The size is tested first so that the sum of entries and count in make_room_locked cannot
    // wrap.
    if (resources.size() > max_table_resources ||
        !make_room_locked(resources.size(), generation, released)) {
        return unexpected(std::string(resource_table_full_error));
    }
    std::vector<ResourceId> ids;
    ids.reserve(resources.size());
    // `ids` lists just what this call has inserted, and the lock is held throughout, so no other
    // thread has seen those entries when they are taken back.
    const auto undo = [&] {
        for (ResourceId id : ids) m_entries.erase(id);
    };
    for (auto& resource : resources) {
        bool placed = false;
        for (int draw = 0; draw < max_draws && !placed; ++draw) {
            auto id = m_random();
            if (!id) {
                undo();
                return unexpected(std::move(id).error());
            }
            if (m_entries.try_emplace(*id, Entry{std::move(resource), generation}).second) {
                ids.push_back(*id);
                placed = true;
            }
        }
        if (!placed) {
            undo();
            return unexpected(std::string(random_failure_prefix) +
                              "every id drawn was already in use");
        }
    }
    return ids;
}

// The answer holds for the moment of the call: another thread may use up the room before the
// caller adds, and that add can then still be refused.
bool ResourceTable::has_room(std::size_t count, std::uint64_t generation) const {
    std::lock_guard lock(m_mutex);
    return count <= room_locked(generation);
}

std::shared_ptr<Resource> ResourceTable::find(ResourceId id) const {
    std::lock_guard lock(m_mutex);
    auto found = m_entries.find(id);
    return found == m_entries.end() ? nullptr : found->second.resource;
}

bool ResourceTable::close(ResourceId id) {
    std::shared_ptr<Resource> closed;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_entries.find(id);
        if (found == m_entries.end()) return false;
        // Taking the handle and erasing the entry under one lock means that of two threads closing
        // the same id, one runs the close action and the other gets false.
        closed = std::move(found->second.resource);
        m_entries.erase(found);
    }
    closed->close();
    return true;
}

void ResourceTable::clear() {
    // The handles are released after the lock, so a resource's destructor
    // never runs while the table is locked.
    Entries released;
    std::lock_guard lock(m_mutex);
    released.swap(m_entries);
}

std::size_t ResourceTable::size() const {
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

// m_app is built from the member m_random, not from the parameter, which has been moved from by
// then. This relies on m_random being declared before m_app.
ResourceTables::ResourceTables(RandomSource random)
    : m_random(std::move(random)), m_app(std::make_shared<ResourceTable>(m_random)) {}

std::shared_ptr<ResourceTable> ResourceTables::webview(const std::string& webview_label,
                                                       const std::string& window_label) {
    std::lock_guard lock(m_mutex);
    // The window label is stored when the table is made; a later call with another window label
    // returns the same table and leaves the stored label alone.
    auto [entry, added] = m_webviews.try_emplace(webview_label);
    if (added) {
        entry->second = WebviewEntry{window_label, std::make_shared<ResourceTable>(m_random)};
    }
    return entry->second.table;
}

std::shared_ptr<ResourceTable> ResourceTables::window(const std::string& window_label) {
    std::lock_guard lock(m_mutex);
    // A new label gets a null pointer from operator[], which the next line replaces with a table.
    auto& table = m_windows[window_label];
    if (!table) table = std::make_shared<ResourceTable>(m_random);
    return table;
}

std::shared_ptr<ResourceTable> ResourceTables::find_webview(std::string_view webview_label) const {
    std::lock_guard lock(m_mutex);
    auto found = m_webviews.find(webview_label);
    return found == m_webviews.end() ? nullptr : found->second.table;
}

std::shared_ptr<ResourceTable> ResourceTables::find_window(std::string_view window_label) const {
    std::lock_guard lock(m_mutex);
    auto found = m_windows.find(window_label);
    return found == m_windows.end() ? nullptr : found->second;
}

// Tables draw their ids independently, so the same number may sit in two of them; one call then
// closes just the first in this order.
bool ResourceTables::close(ResourceId id, std::string_view webview_label,
                           std::string_view window_label) {
    // One table at a time: each lookup releases the registry's lock before the
    // table's own lock is taken.
    if (auto table = find_webview(webview_label); table && table->close(id)) return true;
    if (auto table = find_window(window_label); table && table->close(id)) return true;
    return m_app->close(id);
}

void ResourceTables::remove_window(std::string_view window_label) {
    std::vector<std::shared_ptr<ResourceTable>> released;
    std::lock_guard lock(m_mutex);
    if (auto found = m_windows.find(window_label); found != m_windows.end()) {
        released.push_back(std::move(found->second));
        m_windows.erase(found);
    }
    // The web views of the window are found by the label stored when their tables were made. Their
    // resources are let go without close actions.
    std::erase_if(m_webviews, [&](auto& entry) {
        if (entry.second.window_label != window_label) return false;
        released.push_back(std::move(entry.second.table));
        return true;
    });
}

void ResourceTables::remove_webview(std::string_view webview_label) {
    std::shared_ptr<ResourceTable> released;
    std::lock_guard lock(m_mutex);
    if (auto found = m_webviews.find(webview_label); found != m_webviews.end()) {
        released = std::move(found->second.table);
        m_webviews.erase(found);
    }
}

void ResourceTables::clear_all() {
    m_app->clear();
    std::vector<std::shared_ptr<ResourceTable>> tables;
    {
        // The tables are copied out under the registry's lock and emptied after it, so a
        // destructor that runs in clear may call the registry. The labels stay mapped to their
        // tables.
        std::lock_guard lock(m_mutex);
        for (const auto& [label, table] : m_windows) tables.push_back(table);
        for (const auto& [label, entry] : m_webviews) tables.push_back(entry.table);
    }
    for (const auto& table : tables) table->clear();
}

}  // namespace halvenor::bridge
