/*
 * Holds the process-wide state behind the application manager. The menu registry, the event-loop
 * record and the authority are each read and changed under their own mutex. The family list has no
 * lock: register_family appends to it, and initialise_families, find_family and broadcast walk it
 * in registration order, so it must not grow while another thread walks it.
 */
#include "src/core/app_manager.hpp"

namespace halvenor {

void MenuRegistry::insert(bridge::menu::ObjectRef menu) {
    std::lock_guard lock(m_mutex);
    // Take the id before the menu is moved into the map. A second menu with the same id replaces
    // the first.
    const std::string id = menu->id();
    m_menus.insert_or_assign(id, std::move(menu));
}

void MenuRegistry::remove(const bridge::menu::ObjectRef& menu) {
    std::lock_guard lock(m_mutex);
    // Compare the menu as well as its id. If A and then B are inserted as "file", B holds the
    // entry, and removing A leaves it alone.
    if (auto found = m_menus.find(menu->id()); found != m_menus.end() && found->second == menu) {
        m_menus.erase(found);
    }
}

void MenuRegistry::set_app_menu(bridge::menu::ObjectRef menu) {
    std::lock_guard lock(m_mutex);
    m_app_menu = std::move(menu);
}

bridge::menu::ObjectRef MenuRegistry::app_menu() const {
    std::lock_guard lock(m_mutex);
    return m_app_menu;
}

bridge::menu::ObjectRef MenuRegistry::find(std::string_view id) const {
    std::lock_guard lock(m_mutex);
    auto found = m_menus.find(id);
    return found == m_menus.end() ? nullptr : found->second;
}

void EventLoopRecord::record_current_thread() {
    std::lock_guard lock(m_mutex);
    m_thread = std::this_thread::get_id();
}

std::thread::id EventLoopRecord::thread() const {
    std::lock_guard lock(m_mutex);
    return m_thread;
}

// The authority is built from m_context, not from the moved-from parameter. This relies on
// m_context being declared before m_authority in the class.
AppManager::AppManager(config::Context context, Builder builder)
    : m_context(std::move(context)),
      m_invoke_key(std::move(builder.invoke_key)),
      m_transport_script(std::move(builder.transport_script)),
      m_authority(m_context.catalog, m_context.tables),
      m_menu_builder(std::move(builder.menu_builder)),
      m_menu_handlers(std::move(builder.menu_event_handlers)) {}

acl::Grants AppManager::authorize(std::string_view command, std::string_view window,
                                  std::string_view webview,
                                  const acl::RequestOrigin& origin) const {
    std::lock_guard lock(m_authority_mutex);
    return m_authority.authorize(command, window, webview, origin);
}

Expected<void, Error> AppManager::register_family(std::unique_ptr<bridge::CommandFamily> family,
                                                  bridge::FamilyContext& context) {
    bridge::CommandFamily& added = *family;
    // The family is stored before its setup runs, so one that fails stays in the list with its
    // flag false. find_family and broadcast still reach it, and initialise_families tries it
    // again.
    m_families.push_back(std::move(family));
    m_family_ready.push_back(false);
    if (auto ready = added.setup(context); !ready) return ready;
    m_family_ready.back() = true;
    return {};
}

Expected<void, Error> AppManager::initialise_families(bridge::FamilyContext& context) {
    // Stops at the first failure and keeps the flags already set. With flags true, false, false, a
    // failure at index 1 leaves index 2 untried, and the next call resumes at index 1.
    for (std::size_t i = 0; i < m_families.size(); ++i) {
        if (m_family_ready[i]) continue;
        if (auto ready = m_families[i]->setup(context); !ready) return ready;
        m_family_ready[i] = true;
    }
    return {};
}

bridge::CommandFamily* AppManager::find_family(std::string_view name) const {
    for (const auto& family : m_families) {
        if (family->name() == name) return family.get();
    }
    return nullptr;
}

void AppManager::broadcast(const bridge::RunEvent& event) {
    for (const auto& family : m_families) family->on_run_event(event);
}

}  // namespace halvenor
