/*
 * Connects the windowing runtime's events to the application manager, the command families and the
 * script bridge. Windows are created from configuration records when the loop reports ready, and
 * each web view gets start-up scripts, two URL schemes and load handlers. Its requests enter the
 * endpoint made by connect_transports, which therefore has to run before run(). Page changes are
 * recorded in the manager's document tracker, and Scripts uses that tracker to drop scripts whose
 * document has been replaced. Run events are broadcast by the manager and then reach the
 * application callback.
 */
#include "src/wiring/application.hpp"

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include "acl/reserved_names.hpp"
#include "bridge/events/event_channel.hpp"
#include "bridge/protocol/channel.hpp"
#include "bridge/protocol/scripts.hpp"
#include "bridge/support/environment.hpp"
#include "bridge/support/fatal.hpp"
#include "shell/webview.hpp"
#include "shell/window.hpp"
#include "src/core/asset_scheme.hpp"
#include "src/core/locations.hpp"

namespace halvenor {

// Script delivery from any thread: each request goes to the web view on the
// event loop, and runs only if the web view still shows the document it is
// for. Requests for a document or web view that is gone cannot be made. The
// table of live web views is also the one the event channel walks.
class Application::Scripts final : public bridge::ScriptSink, public bridge::WebviewTable {
  public:
    Scripts(shell::Runtime& runtime, const bridge::DocumentTracker& documents)
        : m_runtime(runtime), m_loop(runtime.loop()), m_documents(documents) {}

    // Returns false when the web view is not in the table, the document is no longer current or
    // the loop refuses the task. True means the script was accepted, not that it ran: if the page
    // changes while the task is queued, deliver finds the document out of date and drops the
    // script.
    bool evaluate(const bridge::DocumentRef& document, std::string script) override {
        {
            // The lock covers the table lookup only. It is released before deliver runs, so the
            // web view is never entered with the mutex held.
            std::lock_guard lock(m_mutex);
            if (!m_live.contains(document.webview)) return false;
        }
        if (!m_documents.is_current(document)) return false;
        if (m_loop->on_main_thread()) {
            deliver(document, std::move(script));
            return true;
        }
        return post_script(document, std::move(script));
    }

    // The visitor runs with m_mutex held and ends the walk by returning false. It must not call
    // evaluate, add or remove_window, which lock the same non-recursive mutex and would deadlock;
    // post_script does not take it and may be called from here.
    void for_each_webview(const std::function<bool(std::string_view)>& visit) override {
        std::lock_guard lock(m_mutex);
        for (const auto& [label, window] : m_live) {
            if (!visit(label)) return;
        }
    }

    // Always queued, even on the main thread: callers may hold locks.
    bool post_script(const bridge::DocumentRef& document, std::string script) override {
        return m_loop->post(shell::LoopTask([this, document, script = std::move(script)]() mutable {
            deliver(document, std::move(script));
        }));
    }

    // Adding a label that is already present moves it to the given window instead of failing, so a
    // web view has one owning window at a time.
    void add(const std::string& webview_label, const std::string& window_label) {
        std::lock_guard lock(m_mutex);
        m_live.insert_or_assign(webview_label, window_label);
    }

    // Forgets the window's web views; returns their labels.
    std::vector<std::string> remove_window(const std::string& window_label) {
        std::vector<std::string> removed;
        std::lock_guard lock(m_mutex);
        // With a and b mapped to window main and c mapped to other, removing main returns a and b
        // and leaves c. An unknown window gives an empty list. The labels are copied out so that
        // the caller can act on them after the lock is released.
        std::erase_if(m_live, [&](const auto& entry) {
            if (entry.second != window_label) return false;
            removed.push_back(entry.first);
            return true;
        });
        return removed;
    }

  private:
    // On the main thread, where documents change: a script for a document
    // that has been replaced since it was sent is dropped here.
    void deliver(const bridge::DocumentRef& document, std::string script) {
        if (!m_documents.is_current(document)) return;
        // The tracker and the runtime are asked separately: a document may still count as current
        // while its web view can no longer be found, and then the script is dropped without a
        // report.
        if (shell::Webview* webview = m_runtime.find_webview(document.webview)) {
            webview->evaluate_script(std::move(script));
        }
    }

    // Borrowed from Application, which declares its runtime before its Scripts object and so
    // destroys the runtime after it.
    shell::Runtime& m_runtime;
    std::shared_ptr<shell::EventLoop> m_loop;
    const bridge::DocumentTracker& m_documents;
    // Guards m_live alone. The runtime is reached only through deliver, which stays on the main
    // thread and needs no lock for it.
    std::mutex m_mutex;
    std::map<std::string, std::string, std::less<>> m_live;  // web view -> window
};

namespace {

// An absent colour stays absent, so the shell can tell "not set" from a real colour such as black
// with zero alpha.
std::optional<shell::Rgba> to_rgba(const std::optional<config::Color>& color) {
    if (!color) return std::nullopt;
    return shell::Rgba{color->red, color->green, color->blue, color->alpha};
}

shell::WindowAttributes window_attributes(const config::WindowRecord& record,
                                          const config::Context& context) {
    shell::WindowAttributes attributes;
    attributes.label = record.label;
    attributes.title = record.title;
    attributes.width = record.width;
    attributes.height = record.height;
    attributes.min_width = record.min_width;
    attributes.min_height = record.min_height;
    attributes.max_width = record.max_width;
    attributes.max_height = record.max_height;
    // The position is set only when the record yields one; otherwise the attribute keeps its
    // initial value, as the theme below does when the record names none.
    if (const auto position = record.position()) {
        attributes.position = std::make_pair(position->x, position->y);
    }
    attributes.center = record.center;
    attributes.focused = record.focus;
    attributes.focusable = record.focusable;
    attributes.visible = record.visible;
    attributes.resizable = record.resizable;
    attributes.maximizable = record.maximizable;
    attributes.minimizable = record.minimizable;
    attributes.closable = record.closable;
    attributes.fullscreen = record.fullscreen;
    attributes.maximized = record.maximized;
    attributes.decorations = record.decorations;
    attributes.always_on_bottom = record.always_on_bottom;
    attributes.always_on_top = record.always_on_top;
    attributes.visible_on_all_workspaces = record.visible_on_all_workspaces;
    attributes.content_protected = record.content_protected;
    attributes.skip_taskbar = record.skip_taskbar;
    attributes.shadow = record.shadow;
    attributes.transparent = record.transparent;
    if (record.theme) {
        attributes.theme = *record.theme == config::Theme::dark ? shell::ThemeChoice::dark
                                                                : shell::ThemeChoice::light;
    }
    attributes.window_classname = record.window_classname;
    attributes.background_color = to_rgba(record.background_color);
    attributes.parent = record.parent;
    // A record names no icon of its own: every window carries the default icon.
    const config::Icon& icon = context.default_window_icon;
    attributes.icon = shell::IconPixels{icon.width, icon.height, icon.rgba};
    return attributes;
}

// Fails only when the page address cannot be resolved against the configured front-end address;
// the caller then gives up before any window exists.
Expected<shell::WebviewAttributes, Error> webview_attributes(const config::WindowRecord& record,
                                                             const config::Context& context) {
    shell::WebviewAttributes attributes;
    attributes.label = record.label;
    auto url = config::resolve_page_url(context.config.build.frontend_url, record.url);
    if (!url) return unexpected(url.error());
    attributes.url = std::move(*url);
    attributes.user_agent = record.user_agent;
    attributes.drag_drop_enabled = record.drag_drop_enabled;
    attributes.incognito = record.incognito;
    attributes.proxy_url = record.proxy_url;
    attributes.browser_extensions_enabled = record.browser_extensions_enabled;
    attributes.background_color = to_rgba(record.background_color);
    attributes.javascript_disabled = record.javascript_disabled;
    // A directory named by the record wins. Without one, the path is derived from the process
    // environment and the application identifier.
    attributes.data_directory =
        record.data_directory ? record.data_directory
                              : config::website_data_directory(process_environment(),
                                                               context.config.identity.identifier);
    attributes.transparent = record.transparent;
    attributes.visible = record.visible;
    attributes.focus = record.focus;
    return attributes;
}

// The callbacks keep a reference to the manager, so it must outlive the router; Application holds
// it in a shared pointer declared ahead of the router. They consult the manager at call time,
// which is why the router can be built in the constructor although families are registered later.
bridge::RouterConfig router_config(AppManager& manager) {
    bridge::RouterConfig config;
    config.invoke_key = manager.invoke_key();
    config.frontend_url = manager.context().config.build.frontend_url;
    config.has_app_manifest = manager.context().tables.has_app_manifest;
    config.authorize = [&manager](std::string_view command, std::string_view window,
                                  std::string_view webview, const acl::RequestOrigin& origin) {
        return manager.authorize(command, window, webview, origin);
    };
    config.find_family = [&manager](std::string_view name) { return manager.find_family(name); };
    config.diagnostic = [](std::string_view line) {
        // Written by length because a string view need not end in a null character.
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    };
    return config;
}

bridge::RunEvent run_event(bridge::RunEvent::Kind kind) {
    bridge::RunEvent event;
    event.kind = kind;
    return event;
}

}  // namespace

namespace {

// Menu objects end on the event loop, whichever thread lets go of them last.
class MenuLoopHandoff final : public bridge::menu::LoopHandoff {
  public:
    explicit MenuLoopHandoff(std::shared_ptr<shell::EventLoop> loop) : m_loop(std::move(loop)) {}
    bool on_loop_thread() const override { return m_loop->on_main_thread(); }
    bool post(std::function<void()> work) override {
        return m_loop->post(shell::LoopTask(std::move(work)));
    }

  private:
    // Shared ownership keeps the loop object in existence for as long as the menu factory or a
    // menu object holds this handoff.
    std::shared_ptr<shell::EventLoop> m_loop;
};

}  // namespace

// Members are initialised in the order the header declares them, and each step uses earlier ones:
// the handle and Scripts need the runtime, the family context refers to Scripts, and the router
// takes the family context. The initialisers read m_manager and m_runtime because the parameters
// have already been moved from. Reordering the declarations would hand out members that do not
// exist yet.
Application::Application(std::shared_ptr<AppManager> manager,
                         std::unique_ptr<shell::Runtime> runtime)
    : m_manager(std::move(manager)),
      m_runtime(std::move(runtime)),
      m_handle(m_manager, m_runtime.get()),
      m_scripts(std::make_unique<Scripts>(*m_runtime, m_manager->documents())),
      m_family_context{m_manager->state(), m_manager->tasks(), *m_scripts, m_manager->documents(),
                       m_scripts.get()},
      m_router(router_config(*m_manager), m_family_context),
      m_core_script(
          bridge::core_script(m_manager->context().pattern,
                              m_manager->context().config.app.security.freeze_object_prototype)) {
    m_manager->loop_record().record_current_thread();
    // Before the first menu object exists: the application menu is built next.
    m_manager->menu_factory().set_loop(std::make_shared<MenuLoopHandoff>(m_runtime->loop()));
}

// Defined here because Scripts is only declared in the header, and destroying its unique_ptr needs
// the complete type.
Application::~Application() = default;

Expected<void, Error> Application::connect_transports() {
    // The queue must already be in the shared state, so start-up calls register_channel_state
    // first. If it is absent, m_ipc stays empty and the caller gets an error.
    auto queue = m_manager->state().require<bridge::ChannelDataQueue>(bridge::channel_queue_name);
    if (!queue) return unexpected(Error("State", std::move(queue).error()));
    m_ipc.emplace(
        m_router, [this](const std::string& label) { return caller(label); }, *m_scripts,
        std::move(*queue));
    return {};
}

// Gathers the caller's identity afresh on each call, so origin, generation and token describe the
// document shown now, not the one present when the web view was set up. It reads the runtime and
// therefore belongs on the main thread. An unknown label gives nullopt.
std::optional<bridge::CallerInfo> Application::caller(const std::string& webview_label) const {
    const shell::Webview* webview = m_runtime->find_webview(webview_label);
    if (!webview) return std::nullopt;
    return bridge::CallerInfo{webview->label(),
                              webview->window().label(),
                              webview->page_origin(),
                              webview->showing_offline_page(),
                              m_manager->documents().current_generation(webview_label),
                              m_manager->documents().current_token(webview_label)};
}

void Application::document_changed(const std::string& webview_label) {
    for (const auto& family : m_manager->families()) family->on_document_changed(webview_label);
}

int Application::run() {
    // The constructor recorded its thread already; recording again makes the thread that really
    // runs the loop the one on record.
    m_manager->loop_record().record_current_thread();
    return m_runtime->run(*this);
}

Expected<shell::Window*, Error> Application::create_window(const config::WindowRecord& record) {
    const shell::WindowAttributes attributes = window_attributes(record, m_manager->context());
    // Resolved before anything is registered, so a bad address returns here with nothing to undo.
    auto webview = webview_attributes(record, m_manager->context());
    if (!webview) return unexpected(webview.error());
    // A window made from a record holds one web view, and both carry the record's label.
    const shell::WebviewSetup setup = webview_setup(record.label, record.label);
    // Registered before creation because evaluate refuses web views missing from the table, and a
    // page load reported while the window is being built would otherwise lose its token script.
    m_scripts->add(record.label, record.label);
    auto created =
        m_runtime->create_window(attributes, [&](shell::Window& window) -> Expected<void, Error> {
            // The application menu, when there is one, sits above the web view.
            if (bridge::menu::ObjectRef menu = m_manager->menus().app_menu()) {
                m_runtime->attach_menu(window, std::move(menu), true);
            }
            auto added = m_runtime->add_webview(window, *webview, setup);
            if (!added) return unexpected(added.error());
            return {};
        });
    if (!created) {
        (void)m_scripts->remove_window(record.label);
        return created;
    }
    // Sent only after creation has succeeded, and skipped when no event hub is in the shared
    // state. For a window labelled main, both events carry the object {"label": "main"}.
    if (auto events = m_manager->state().get<bridge::EventHub>()) {
        const nlohmann::json label = {{"label", record.label}};
        // Fixed, valid names: neither emission can fail on its name.
        using namespace bridge::window_events;
        (void)events->emit(bridge::shell_event_name(window_created), &label);
        (void)events->emit(bridge::shell_event_name(webview_created), &label);
    }
    return created;
}

// The handlers capture this, so the Application must outlive the web views they are installed in.
// The two that use m_ipc dereference it unchecked and rely on connect_transports having succeeded.
shell::WebviewSetup Application::webview_setup(const std::string& window_label,
                                               const std::string& webview_label) {
    shell::WebviewSetup setup;
    std::vector<std::string> family_scripts;
    // Scripts are collected in registration order, and a family with nothing to inject is left
    // out. Families registered after this point would not be reflected in this web view.
    for (const auto& family : m_manager->families()) {
        if (std::string script = family->init_script(); !script.empty()) {
            family_scripts.push_back(std::move(script));
        }
    }
    setup.init_scripts = bridge::user_scripts(m_manager->transport_script(), m_core_script,
                                              window_label, webview_label, family_scripts);

    // The shell's own asset scheme first, then the ipc scheme.
    setup.schemes.push_back(shell::SchemeRegistration{
        std::string(names::asset_scheme),
        [this](const std::string& label, bridge::HttpRequest request,
               bridge::HttpResponder respond) {
            // When the web view can no longer be found, the request still goes on to serve_asset,
            // with an empty page origin.
            const auto info = caller(label);
            config::serve_asset(m_manager->context(), m_manager->tasks(), std::move(request.url),
                                info ? info->page_origin : std::string(), std::move(respond));
        }});
    setup.schemes.push_back(shell::SchemeRegistration{
        std::string(names::ipc_scheme),
        [this](const std::string& label, bridge::HttpRequest request,
               bridge::HttpResponder respond) {
            m_ipc->handle_scheme_request(label, std::move(request), std::move(respond));
        }});
    setup.message_handler_name = std::string(bridge::message_handler_name);
    setup.on_message = [this](const std::string& label, std::string body, std::string url) {
        m_ipc->handle_message(label, std::move(body), std::move(url));
    };

    setup.on_page_load = [this](const std::string& label, bool started, const std::string& url) {
        // A commit starts a new document: what the earlier one made goes
        // before anything else hears of the load.
        if (started) {
            // begin must come first: it makes the new document current, and both the currency
            // check in evaluate and the token read below depend on that. When started is false
            // none of this happens, and the families alone are told of the load.
            const bridge::DocumentRef document = m_manager->documents().begin(label);
            document_changed(label);
            // The new document's token, for its messages to carry (it runs in
            // the document just committed, and in no other).
            m_scripts->evaluate(document, bridge::document_token_script(
                                              m_manager->documents().current_token(label)));
        }
        for (const auto& family : m_manager->families()) family->on_page_load(label, started, url);
    };
    setup.on_document_end = [this](const std::string& label) {
        // The document ends in the tracker before the families clean up, so they already see it as
        // gone while they do so.
        m_manager->documents().end(label);
        document_changed(label);
    };
    return setup;
}

void Application::on_ready() {
    m_ran_setup = true;
    for (const config::WindowRecord& record : m_manager->context().config.app.windows) {
        // Records with create switched off are left for other code to open; the first record that
        // fails stops the program through fatal.
        if (!record.create) continue;
        if (auto window = create_window(record); !window) {
            fatal(std::string(setup_failed_prefix) + window.error().message);
        }
    }
    // The asset table needs no preparation and the setup hook does nothing.
    const bridge::RunEvent ready = run_event(bridge::RunEvent::Kind::ready);
    // Broadcast after the loop above, so a family that handles the ready event finds the
    // configured windows in place.
    m_manager->broadcast(ready);
    application_callback(ready);
}

void Application::on_menu_event(const std::string& id) {
    // The handlers from the Builder, such as the navigation menu's, run in the order they were
    // added and before the families hear of the event.
    for (const MenuEventHandler& handler : m_manager->menu_event_handlers()) handler(m_handle, id);
    bridge::RunEvent event = run_event(bridge::RunEvent::Kind::menu_event);
    event.menu_id = id;
    m_manager->broadcast(event);
    application_callback(event);
}

void Application::on_window_event(shell::WindowId id, const std::string& label,
                                  const shell::WindowEvent& window_event,
                                  const shell::PreventSender* prevent) {
    // Clean-up precedes the broadcast, so receivers of a destroyed event find its web views and
    // resources already removed. remove_window returns copied labels with its lock released, so
    // families can use the script sink from document_changed without deadlocking.
    if (window_event.kind == shell::WindowEvent::Kind::destroyed) {
        // What the pages of the window's web views made goes with them.
        for (const std::string& webview : m_scripts->remove_window(label)) {
            m_manager->documents().end(webview);
            document_changed(webview);
        }
        m_manager->resources().remove_window(label);
    }
    bridge::RunEvent event = run_event(bridge::RunEvent::Kind::window_event);
    event.label = label;
    // Points at the runtime's own event object, so a receiver must not keep the pointer beyond
    // this call.
    event.window_event = &window_event;
    // The lookup can fail, for instance when the window has already left the runtime;
    // webview_window then keeps its initial value.
    if (const shell::Window* window = m_runtime->find_window(id)) {
        event.webview_window = window->is_webview_window();
    }
    // Set only for events that can be prevented, so receivers must test it before calling. The
    // sender is copied because the pointer is only lent for this call.
    if (prevent) event.prevent = [prevent = *prevent] { prevent.prevent(); };
    m_manager->broadcast(event);
    application_callback(event);
}

void Application::on_exit_requested(const shell::PreventSender& prevent) {
    bridge::RunEvent event = run_event(bridge::RunEvent::Kind::exit_requested);
    event.prevent = [prevent] { prevent.prevent(); };
    m_manager->broadcast(event);
    application_callback(event);
}

void Application::on_main_events_cleared() {
    const bridge::RunEvent event = run_event(bridge::RunEvent::Kind::main_events_cleared);
    m_manager->broadcast(event);
    application_callback(event);
}

void Application::on_exit() {
    const bridge::RunEvent event = run_event(bridge::RunEvent::Kind::exit);
    // The broadcast comes before clear_all, so families handling the exit event can still reach
    // the resources held for the pages.
    m_manager->broadcast(event);
    application_callback(event);
    // The handles the page still holds are released before the process ends.
    m_manager->resources().clear_all();
}

}  // namespace halvenor
