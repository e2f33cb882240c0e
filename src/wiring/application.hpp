#pragma once
// The application object: the manager, the windowing runtime until the loop
// starts, and the shell's handling of the loop's run events.

#include <memory>
#include <optional>
#include <string>

#include "bridge/protocol/dispatch.hpp"
#include "bridge/protocol/ipc.hpp"
#include "shell/runtime.hpp"
#include "shell/webview.hpp"
#include "src/core/app_manager.hpp"

namespace halvenor {

// A cheap, copyable reference to the application manager and the runtime.
// The runtime pointer is for main-thread use only; the loop may be used from
// any thread.
class AppHandle {
  public:
    AppHandle(std::shared_ptr<AppManager> manager, shell::Runtime* runtime)
        : m_manager(std::move(manager)), m_runtime(runtime), m_loop(runtime->loop()) {}

    AppManager& manager() const { return *m_manager; }
    const std::shared_ptr<AppManager>& shared_manager() const { return m_manager; }
    shell::Runtime& runtime() const { return *m_runtime; }
    const std::shared_ptr<shell::EventLoop>& loop() const { return m_loop; }

  private:
    std::shared_ptr<AppManager> m_manager;
    shell::Runtime* m_runtime;
    std::shared_ptr<shell::EventLoop> m_loop;
};

inline constexpr std::string_view setup_failed_prefix = "Failed to setup app: ";

class Application final : public shell::RuntimeDelegate {
  public:
    Application(std::shared_ptr<AppManager> manager, std::unique_ptr<shell::Runtime> runtime);
    ~Application() override;

    AppHandle& handle() { return m_handle; }
    bridge::FamilyContext& family_context() { return m_family_context; }

    // Connects the bridge's transports to the channel-data queue; start-up
    // calls it once the queue is registered.
    Expected<void, Error> connect_transports();

    // Hands the main thread to the event loop; returns the exit code.
    int run();

    // Creates a window and its content from a record (at the ready event).
    Expected<shell::Window*, Error> create_window(const config::WindowRecord& record);

  private:
    void on_ready() override;
    void on_menu_event(const std::string& id) override;
    void on_window_event(shell::WindowId id, const std::string& label,
                         const shell::WindowEvent& event,
                         const shell::PreventSender* prevent) override;
    void on_exit_requested(const shell::PreventSender& prevent) override;
    void on_main_events_cleared() override;
    void on_exit() override;

    // Scripts, schemes and handlers the bridge installs in every web view.
    shell::WebviewSetup webview_setup(const std::string& window_label,
                                      const std::string& webview_label);

    // The application's own callback: it receives every run event after the
    // shell has handled it, and does nothing in this program.
    void application_callback(const bridge::RunEvent&) {}

    std::optional<bridge::CallerInfo> caller(const std::string& webview_label) const;
    // The web view shows another document, or none: everything of the
    // earlier ones goes.
    void document_changed(const std::string& webview_label);

    class Scripts;
    std::shared_ptr<AppManager> m_manager;
    std::unique_ptr<shell::Runtime> m_runtime;
    AppHandle m_handle;
    std::unique_ptr<Scripts> m_scripts;
    bridge::FamilyContext m_family_context;
    bridge::CallRouter m_router;
    std::optional<bridge::IpcEndpoint> m_ipc;
    std::string m_core_script;
    bool m_ran_setup = false;
};

}  // namespace halvenor
