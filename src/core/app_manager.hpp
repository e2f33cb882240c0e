#pragma once
// The application manager: the one shared record that owns the configuration,
// the command authority, the registries and the command families for the life
// of the process. Every handle and window shares it.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "acl/authority.hpp"
#include "bridge/menus/menu_model.hpp"
#include "bridge/protocol/document.hpp"
#include "bridge/protocol/family.hpp"
#include "bridge/resources/resources.hpp"
#include "bridge/support/state_registry.hpp"
#include "bridge/support/task_pool.hpp"
#include "src/core/context.hpp"

namespace halvenor {

class AppHandle;

// Menu identifier -> menu, plus the slot for the application menu.
class MenuRegistry {
  public:
    void insert(bridge::menu::ObjectRef menu);
    // Drops the entry of this very menu (another menu with its id stays).
    void remove(const bridge::menu::ObjectRef& menu);
    void set_app_menu(bridge::menu::ObjectRef menu);
    bridge::menu::ObjectRef app_menu() const;
    bridge::menu::ObjectRef find(std::string_view id) const;

  private:
    mutable std::mutex m_mutex;
    std::map<std::string, bridge::menu::ObjectRef, std::less<>> m_menus;
    bridge::menu::ObjectRef m_app_menu;
};

// The thread that runs the event loop.
class EventLoopRecord {
  public:
    void record_current_thread();
    std::thread::id thread() const;

  private:
    mutable std::mutex m_mutex;
    std::thread::id m_thread;
};

using MenuBuilder = std::function<Expected<bridge::menu::ObjectRef, Error>(AppHandle&)>;
using MenuEventHandler = std::function<void(AppHandle&, const std::string& menu_id)>;

// What start-up gathers before the manager exists.
struct Builder {
    std::string invoke_key;
    std::string transport_script;
    MenuBuilder menu_builder;
    std::vector<MenuEventHandler> menu_event_handlers;
};

// The environment the process was started in.
struct EnvironmentRecord {
    std::vector<std::string> arguments;  // unchanged
    std::optional<std::string> appimage;
    std::optional<std::string> appdir;
};

struct ScopeRecord {};

class AppManager {
  public:
    AppManager(config::Context context, Builder builder);

    const config::Context& context() const { return m_context; }
    const std::string& invoke_key() const { return m_invoke_key; }
    const std::string& transport_script() const { return m_transport_script; }

    StateRegistry& state() { return m_state; }
    MenuRegistry& menus() { return m_menus; }
    bridge::menu::Factory& menu_factory() { return m_menu_factory; }
    EventLoopRecord& loop_record() { return m_loop_record; }
    bridge::TaskPool& tasks() { return m_tasks; }
    // Which document each web view shows.
    bridge::DocumentTracker& documents() { return m_documents; }
    // The resource tables of the application, its windows and its web views.
    bridge::ResourceTables& resources() { return m_resources; }

    // Command authority, behind its lock.
    acl::Grants authorize(std::string_view command, std::string_view window,
                          std::string_view webview, const acl::RequestOrigin& origin) const;

    const std::vector<MenuEventHandler>& menu_event_handlers() const { return m_menu_handlers; }
    const MenuBuilder& menu_builder() const { return m_menu_builder; }

    // Families in registration order; registering runs the family's set-up once.
    Expected<void, Error> register_family(std::unique_ptr<bridge::CommandFamily> family,
                                          bridge::FamilyContext& context);
    // Sets up every family that has not been set up yet.
    Expected<void, Error> initialise_families(bridge::FamilyContext& context);
    bridge::CommandFamily* find_family(std::string_view name) const;
    const std::vector<std::unique_ptr<bridge::CommandFamily>>& families() const {
        return m_families;
    }
    void broadcast(const bridge::RunEvent& event);

  private:
    const config::Context m_context;
    const std::string m_invoke_key;
    const std::string m_transport_script;
    mutable std::mutex m_authority_mutex;
    acl::CommandAuthority m_authority;
    StateRegistry m_state;
    MenuRegistry m_menus;
    bridge::menu::Factory m_menu_factory;
    EventLoopRecord m_loop_record;
    bridge::TaskPool m_tasks;
    bridge::DocumentTracker m_documents;
    bridge::ResourceTables m_resources;
    MenuBuilder m_menu_builder;
    std::vector<MenuEventHandler> m_menu_handlers;
    std::vector<std::unique_ptr<bridge::CommandFamily>> m_families;
    std::vector<bool> m_family_ready;
};

}  // namespace halvenor
