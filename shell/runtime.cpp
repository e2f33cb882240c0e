#include "shell/runtime.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "acl/reserved_names.hpp"
#include "shell/barrier.hpp"
#include "shell/menu_actions.hpp"
#include "shell/portal_theme.hpp"
#include "shell/web_context.hpp"
#include "shell/webview.hpp"
#include "shell/window.hpp"

namespace halvenor::shell {
namespace {

// GTK's own --display option chooses the display of this process only, but
// the web and network processes WebKit starts take theirs from the
// environment: hand the chosen display on to them. When the environment
// already names it (the normal case) nothing changes.
void export_display(GdkDisplay* display) {
    const char* name = gdk_display_get_name(display);
    const char* variable = nullptr;
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) variable = "DISPLAY";
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) variable = "WAYLAND_DISPLAY";
#endif
    if (!name || !variable) return;
    const char* current = g_getenv(variable);
    if (current && std::strcmp(current, name) == 0) return;
    g_setenv(variable, name, TRUE);
}

const gchar* application_accessible_name(AtkObject*) { return g_get_application_name(); }

// GTK 3 names the application on the accessibility bus by its program name,
// which here is the name its windows carry for the desktop (WM_CLASS, the
// Wayland app id): a screen reader would announce "com.halvenor.mobility".
// The accessible that stands for the whole application answers with the
// application's own name instead.
void name_accessible_application() {
    if (AtkObject* root = atk_get_root()) {
        ATK_OBJECT_GET_CLASS(root)->get_name = &application_accessible_name;
    }
}

// GDK makes the window class (the second part of WM_CLASS on X11) from the
// program name with its first letter in capitals. Desktops match a window
// with its launcher by the class, and the desktop entry's StartupWMClass is
// the program name as it is, so the class is set to that. GTK's --class
// option, when given, still wins. GDK reads the class when it initialises,
// so this comes after gtk_init.
void use_program_name_as_class(const std::string& program_name) {
    std::string capitalised = program_name;
    if (!capitalised.empty()) capitalised[0] = g_ascii_toupper(capitalised[0]);
    const char* current = gdk_get_program_class();
    if (current && capitalised == current) gdk_set_program_class(program_name.c_str());
}

}  // namespace

Expected<std::unique_ptr<Runtime>, std::string> Runtime::create(
    int& argc, char**& argv, const std::string& program_name,
    const std::string& application_name, const std::optional<std::string>& application_id) {
    std::unique_ptr<Runtime> runtime(new Runtime());
    g_main_context_push_thread_default(g_main_context_default());

    // GTK names the windows after the program: WM_CLASS on X11 and the app id
    // on Wayland. A desktop matches a window with its launcher by that name,
    // so it must be the desktop entry's (com.halvenor.mobility.desktop), not
    // the executable's file name GTK would take otherwise. It registers
    // nothing on the bus: the application id stays as chosen. GTK's --name
    // and --class options still override it (the class: see
    // use_program_name_as_class).
    g_set_prgname(program_name.c_str());
    g_set_application_name(application_name.c_str());

    if (!gtk_init_check(&argc, &argv)) {
        g_main_context_pop_thread_default(g_main_context_default());
        return unexpected(std::string(gtk_init_failed) + ": " +
                          Error("GtkInit", std::string(gtk_init_error_message)).rendering());
    }
    g_main_context_acquire(g_main_context_default());
    use_program_name_as_class(program_name);
    name_accessible_application();

    runtime->m_application = ObjectPtr<GtkApplication>(gtk_application_new(
        application_id ? application_id->c_str() : nullptr, G_APPLICATION_DEFAULT_FLAGS));
    ErrorPtr error;
    if (!g_application_register(G_APPLICATION(runtime->m_application.get()), nullptr,
                                error.out())) {
        g_main_context_pop_thread_default(g_main_context_default());
        return unexpected(std::string(gtk_init_failed) + ": " +
                          Error("GtkRegister", error.message()).rendering());
    }
    runtime->m_loop = EventLoop::create();
    runtime->m_contexts = std::make_unique<WebContextStore>(*runtime);
    g_signal_connect(runtime->m_application.get(), "activate",
                     G_CALLBACK(+[](GApplication*, gpointer loop) {
                         barrier("the application's activation",
                                 [&] { static_cast<EventLoop*>(loop)->post(StartEvent{}); });
                     }),
                     runtime->m_loop.get());

    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        g_main_context_pop_thread_default(g_main_context_default());
        return unexpected(std::string(no_display_error));
    }
    // Before the colour-scheme listener thread exists: nothing else reads
    // the environment while it changes.
    export_display(display);

    // Without a bus the loop simply runs without theme-change events.
    std::weak_ptr<EventLoop> weak_loop = runtime->m_loop;
    Runtime* self = runtime.get();
    start_color_scheme_listener([weak_loop, self](ThemeChoice theme) {
        if (auto loop = weak_loop.lock()) {
            loop->post(LoopTask([self, theme] { self->on_theme_changed(theme); }));
        }
    });
    g_main_context_pop_thread_default(g_main_context_default());
    return runtime;
}

Runtime::~Runtime() {
    if (m_application) {
        g_signal_handlers_disconnect_by_data(m_application.get(), m_loop.get());
    }
}

int Runtime::run(RuntimeDelegate& delegate) {
    m_delegate = &delegate;
    g_main_context_push_thread_default(g_main_context_default());
    GApplication* application = G_APPLICATION(m_application.get());
    if (g_application_get_is_remote(application)) {
        // Another instance owns the application identifier.
        g_main_context_pop_thread_default(g_main_context_default());
        return 0;
    }
    g_application_activate(application);
    const std::function<void(LoopEvent&)> handler = [this](LoopEvent& event) { handle(event); };
    const std::function<void()> cleared = [this] { m_delegate->on_main_events_cleared(); };
    const std::function<void()> finished = [this] {
        m_delegate->on_exit();
        m_contexts->clear();
    };
    m_loop->run(handler, cleared, finished);
    g_main_context_pop_thread_default(g_main_context_default());
    return m_loop->exit_code().value_or(0);
}

void Runtime::handle(LoopEvent& event) {
    if (std::holds_alternative<StartEvent>(event)) {
        m_delegate->on_ready();
    } else if (auto* menu = std::get_if<MenuEvent>(&event)) {
        m_delegate->on_menu_event(menu->id);
    } else if (auto* task = std::get_if<LoopTask>(&event)) {
        (*task)();
    }
}

Expected<Window*, Error> Runtime::create_window(const WindowAttributes& attributes,
                                                const Populate& populate) {
    if (!is_valid_window_label(attributes.label)) {
        return unexpected(Error("WindowLabel", std::string(bad_label_error)));
    }
    if (find_window_by_label(attributes.label)) {
        return unexpected(Error("WindowLabel", label_taken_error(attributes.label)));
    }
    const WindowId id = m_next_window_id++;
    std::unique_ptr<Window> window(new Window(*this, id, attributes.label));
    window->build(attributes);
    if (!window->gtk_window()) {
        return unexpected(Error("Window", std::string(window_create_error)));
    }
    const guint gtk_id =
        gtk_application_window_get_id(GTK_APPLICATION_WINDOW(window->gtk_window()));
    Window* raw = window.get();
    m_windows.emplace(id, std::move(window));
    m_gtk_ids.emplace(gtk_id, id);
    if (populate) {
        if (auto populated = populate(*raw); !populated) {
            // Nothing of a window that failed half way stays registered.
            raw->close();
            m_gtk_ids.erase(gtk_id);
            m_windows.erase(id);
            return unexpected(std::move(populated).error());
        }
    }
    return raw;
}

Expected<Webview*, Error> Runtime::add_webview(Window& window, const WebviewAttributes& attributes,
                                               const WebviewSetup& setup) {
    std::unique_ptr<Webview> webview(new Webview(window, attributes.label));
    if (auto built = webview->build(*this, attributes, setup); !built) {
        return unexpected(std::move(built).error());
    }
    window.m_webviews.push_back(std::move(webview));
    window.m_webview_window = window.m_webviews.size() == 1;
    return window.m_webviews.back().get();
}

void Runtime::attach_menu(Window& window, menu::ObjectRef menu, bool app_wide) {
    if (!window.gtk_window() || !menu) return;
    window.set_menu_bar(nullptr);
    window.set_menu_bar(std::make_unique<WindowMenuBar>(window.gtk_window(), window.box(),
                                                        std::move(menu), &m_menu_forwarder,
                                                        predefined_action(window.id()), app_wide));
}

void Runtime::detach_menu(Window& window) { window.set_menu_bar(nullptr); }

bool Runtime::popup_menu(Window& window, menu::ObjectRef menu, std::optional<PopupPoint> at) {
    GtkWindow* gtk_window = window.gtk_window();
    if (!gtk_window || !menu || !gtk_widget_get_window(GTK_WIDGET(gtk_window))) return false;
    std::optional<GdkRectangle> rect;
    if (at) {
        const double scale = at->physical ? std::max(1, window.scale_factor()) : 1;
        rect =
            GdkRectangle{static_cast<int>(std::lround(std::clamp(at->x / scale, -1e9, 1e9))),
                         static_cast<int>(std::lround(std::clamp(at->y / scale, -1e9, 1e9))), 1, 1};
    }
    const std::uint64_t id = m_next_popup_id++;
    auto popup = std::make_unique<MenuPopup>(
        gtk_window, std::move(menu),
        MenuPlace{&m_menu_forwarder, predefined_action(window.id()), nullptr}, rect, [this, id] {
            // GTK activates the chosen item after this: the popup goes on the
            // next loop turn.
            m_loop->post(LoopTask([this, id] { m_popups.erase(id); }));
        });
    if (!popup->shown()) return false;
    m_popups.emplace(id, std::move(popup));
    return true;
}

PredefinedAction Runtime::predefined_action(WindowId id) {
    return [this, id](const menu::ObjectRef& item) {
        m_loop->post(LoopTask([this, id, item] { run_predefined_action(*this, id, *item); }));
    };
}

Window* Runtime::find_window(WindowId id) const {
    auto found = m_windows.find(id);
    return found == m_windows.end() ? nullptr : found->second.get();
}

Window* Runtime::find_window_by_label(std::string_view label) const {
    for (const auto& [id, window] : m_windows) {
        if (window->label() == label) return window.get();
    }
    return nullptr;
}

Window* Runtime::find_window_by_gtk_id(guint gtk_id) const {
    auto found = m_gtk_ids.find(gtk_id);
    return found == m_gtk_ids.end() ? nullptr : find_window(found->second);
}

std::vector<Window*> Runtime::windows() const {
    std::vector<Window*> result;
    for (const auto& [id, window] : m_windows) result.push_back(window.get());
    return result;
}

Webview* Runtime::find_webview(std::string_view label) const {
    for (const auto& [id, window] : m_windows) {
        for (const auto& webview : window->webviews()) {
            if (webview->label() == label) return webview.get();
        }
    }
    return nullptr;
}

Webview* Runtime::find_webview(const WebKitWebView* view) const {
    if (!view) return nullptr;
    for (const auto& [id, window] : m_windows) {
        for (const auto& webview : window->webviews()) {
            if (webview->view() == view) return webview.get();
        }
    }
    return nullptr;
}

void Runtime::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    const Handle<WebKitApplicationInfo, webkit_application_info_unref> owned(
        webkit_application_info_new());
    WebKitApplicationInfo* info = owned.get();
    webkit_application_info_set_name(info, std::string(names::automation_app_name).c_str());
    unsigned long major = 0, minor = 0, micro = 0;
    std::sscanf(std::string(names::automation_app_version).c_str(), "%lu.%lu.%lu", &major, &minor,
                &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    g_signal_connect(
        session, "create-web-view",
        G_CALLBACK(+[](WebKitAutomationSession*, gpointer runtime) -> WebKitWebView* {
            return barrier("the automation session", [&]() -> WebKitWebView* {
                // The session drives the main web view rather than a new one.
                for (Window* window : static_cast<Runtime*>(runtime)->windows()) {
                    for (const auto& webview : window->webviews()) {
                        if (webview->view() &&
                            webkit_web_view_is_controlled_by_automation(webview->view())) {
                            return webview->view();
                        }
                    }
                }
                return nullptr;
            });
        }),
        data);
}

void Runtime::apply_theme(ThemeChoice theme) {
    if (GtkSettings* settings = gtk_settings_get_default()) {
        g_object_set(settings, "gtk-application-prefer-dark-theme",
                     theme == ThemeChoice::dark ? TRUE : FALSE, nullptr);
    }
}

void Runtime::dispatch_window_event(Window& window, const WindowEvent& event,
                                    const PreventSender* prevent) {
    const PreventSender fallback;
    const PreventSender& answer = prevent ? *prevent : fallback;
    // A snapshot: listeners may add or remove listeners while they run.
    std::vector<WindowListener> listeners;
    for (const auto& [listener_id, listener] : window.m_listeners) listeners.push_back(listener);
    const WindowId id = window.id();
    const std::string label = window.label();
    for (const WindowListener& listener : listeners) listener(event, answer);
    if (m_delegate) m_delegate->on_window_event(id, label, event, prevent);
}

void Runtime::on_close_requested(WindowId id) {
    Window* window = find_window(id);
    if (!window || !window->gtk_window()) return;
    const PreventSender prevent;
    dispatch_window_event(*window, WindowEvent{.kind = WindowEvent::Kind::close_requested},
                          &prevent);
    if (prevent.prevented()) return;
    if (Window* still = find_window(id)) still->close();
}

void Runtime::on_destroyed(WindowId id) {
    auto found = m_windows.find(id);
    if (found == m_windows.end()) return;
    // The entry leaves the store on the next loop turn, outside GTK's
    // destruction of the widget tree.
    m_loop->post(LoopTask([this, id] {
        auto entry = m_windows.find(id);
        if (entry == m_windows.end()) return;
        std::unique_ptr<Window> window = std::move(entry->second);
        m_windows.erase(entry);
        std::erase_if(m_gtk_ids, [id](const auto& pair) { return pair.second == id; });
        dispatch_window_event(*window, WindowEvent{.kind = WindowEvent::Kind::destroyed}, nullptr);
        window.reset();
        if (m_windows.empty()) {
            const PreventSender prevent;
            m_delegate->on_exit_requested(prevent);
            if (!prevent.prevented()) m_loop->exit(0);
        }
    }));
}

void Runtime::on_theme_changed(ThemeChoice theme) {
    apply_theme(theme);
    for (Window* window : windows()) {
        window->emit(WindowEvent{.kind = WindowEvent::Kind::theme_changed, .theme = theme});
    }
}

}  // namespace halvenor::shell
