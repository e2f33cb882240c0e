// Entry point and start-up order of the Halvenor Private Hire client.

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/protocol/invoke_key.hpp"
#include "bridge/protocol/scripts.hpp"
#include "bridge/support/fatal.hpp"
#include "build_config.hpp"
#include "shell/web_context.hpp"
#include "src/core/app_manager.hpp"
#include "src/core/context.hpp"
#include "src/core/gpu_driver.hpp"
#include "src/core/web_sandbox.hpp"
#include "src/startup_registrations.hpp"
#include "src/wiring/application.hpp"
#ifdef HALVENOR_TEST_FAMILY
#include "commands/test_family.hpp"
#endif

namespace halvenor {
namespace {

constexpr std::size_t context_thread_stack = 8 * 1024 * 1024;
constexpr const char* context_thread_name = "app-context";
constexpr std::string_view context_thread_error = "unable to create thread with 8MiB stack";
constexpr std::string_view running_error = "error while running Halvenor Private Hire";
constexpr const char* context_failed_line =
    "the generated application context failed during its creation\n";

struct ContextJob {
    std::optional<config::Context> context;
};

void* build_context_thread(void* data) {
    pthread_setname_np(pthread_self(), context_thread_name);
    auto* job = static_cast<ContextJob*>(data);
    auto built = config::build_context(build::frontend_url);
    if (!built) {
        write_fatal_report(built.error().rendering());
        return nullptr;
    }
#ifdef HALVENOR_TEST_FAMILY
    // Test and benchmark builds grant their echo family to the main window too.
    commands::grant_test_family(built->tables.allow);
#endif
    job->context.emplace(std::move(built).value());
    return nullptr;
}

// Builds the application context on a thread of its own with exactly 8 MiB of
// stack and waits for it.
config::Context build_context_on_thread() {
    ContextJob job;
    pthread_attr_t attributes;
    pthread_t thread;
    if (pthread_attr_init(&attributes) != 0 ||
        pthread_attr_setstacksize(&attributes, context_thread_stack) != 0 ||
        pthread_create(&thread, &attributes, &build_context_thread, &job) != 0) {
        fatal(context_thread_error);
    }
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fputs(context_failed_line, stderr);
        std::fflush(stderr);
        std::_Exit(fatal_exit_status);
    }
    return std::move(*job.context);
}

[[noreturn]] void fail_running(const Error& error,
                               const SourceLocation& where = SourceLocation::current()) {
    fatal(std::string(running_error) + ": " + error.rendering(), where);
}

EnvironmentRecord environment_record(int argc, char** argv) {
    EnvironmentRecord record;
    record.arguments.assign(argv, argv + argc);
    if (const char* appimage = std::getenv("APPIMAGE")) record.appimage = appimage;
    if (const char* appdir = std::getenv("APPDIR")) record.appdir = appdir;
    // An AppImage runs from a mount below the temporary directory. Outside one
    // the variables are suspicious, but the diagnostic log that would say so
    // is discarded, so the record simply keeps both values.
    return record;
}

// Switches WebKitGTK's DMA-BUF renderer off on machines where it leaves the
// window blank, unless the user chose a setting of their own. It must run
// before GTK and WebKit initialise and before any other thread exists:
// setenv races with every concurrent reader of the environment. The web
// processes WebKit starts inherit the variable.
void choose_web_renderer() {
    const std::string name(config::dmabuf_renderer_variable);
    const char* current = std::getenv(name.c_str());
    const auto setting = config::dmabuf_renderer_setting(
        "/", current ? std::optional<std::string_view>(current) : std::nullopt);
    // Should setenv fail for want of memory, the client still runs with the
    // default renderer.
    if (setting) setenv(name.c_str(), std::string(*setting).c_str(), 0);
}

[[noreturn]] int start(int argc, char** argv) {
    choose_web_renderer();
    std::signal(SIGPIPE, SIG_IGN);
    // Whether the web processes can be confined is found out beside the rest
    // of start-up; the first web context waits for the answer.
    std::shared_future<config::SandboxProbe> sandbox =
        std::async(std::launch::async, [] { return config::probe_web_sandbox(); }).share();

    Builder builder;
    auto key = bridge::make_invoke_key();
    if (!key) fatal("failed to read the operating system's random source: " + key.error().message);
    builder.invoke_key = std::move(*key);
    builder.transport_script = bridge::render_transport_script(builder.invoke_key);
#ifdef HALVENOR_TEST_FAMILY
    if (const char* path = std::getenv(commands::invoke_key_file_variable)) {
        std::FILE* file = std::fopen(path, "w");
        if (file) {
            std::fputs(builder.invoke_key.c_str(), file);
            std::fclose(file);
        }
    }
#endif
    install_navigation_menu(builder);

    config::Context context = build_context_on_thread();
    const std::string program_name = context.config.identity.identifier;
    const std::optional<std::string> application_id =
        context.config.app.gtk_application_id
            ? std::optional<std::string>(context.config.identity.identifier)
            : std::nullopt;
    auto manager = std::make_shared<AppManager>(std::move(context), std::move(builder));

    // GTK consumes its own options from a copy; the environment record keeps
    // the argument vector unchanged.
    std::vector<char*> gtk_arguments(argv, argv + argc);
    gtk_arguments.push_back(nullptr);
    int gtk_argc = argc;
    char** gtk_argv = gtk_arguments.data();
    auto runtime = shell::Runtime::create(gtk_argc, gtk_argv, program_name,
                                          manager->context().package.name, application_id);
    if (!runtime) fatal(runtime.error());
    (*runtime)->web_contexts().set_sandbox_decision([sandbox] {
        const config::SandboxProbe& probe = sandbox.get();
        if (!probe.usable) std::fprintf(stderr, "%s\n", config::sandbox_off_line(probe).c_str());
        return probe.usable;
    });

    auto application = std::make_unique<Application>(manager, std::move(runtime).value());
    AppHandle& handle = application->handle();
    install_menu_forwarder(handle);

    if (const MenuBuilder& build_menu = manager->menu_builder()) {
        auto menu = build_menu(handle);
        if (!menu) fail_running(menu.error());
        manager->menus().insert(*menu);
        manager->menus().set_app_menu(*menu);
    }

    bridge::FamilyContext& families = application->family_context();
    // Core command families, in this order: path, event, window, webview, app,
    // resources, image, menu.
    for (auto& family : program_families(handle)) {
        if (auto registered = manager->register_family(std::move(family), families); !registered) {
            fail_running(registered.error());
        }
    }
    manager->state().manage(std::make_shared<EnvironmentRecord>(environment_record(argc, argv)));
    manager->state().manage(std::make_shared<ScopeRecord>());
    register_channel_state(*manager);
    auto family = channel_family(handle);
    if (!family) fail_running(family.error());
    if (auto registered = manager->register_family(std::move(*family), families); !registered) {
        fail_running(registered.error());
    }
    if (auto ready = manager->initialise_families(families); !ready) fail_running(ready.error());
    if (auto connected = application->connect_transports(); !connected) {
        fail_running(connected.error());
    }

    const int code = application->run();
    std::fflush(nullptr);
    // Threads of the task pool may still be parked in handlers; leave without
    // unwinding them.
    std::_Exit(code);
}

}  // namespace
}  // namespace halvenor

int main(int argc, char** argv) { halvenor::start(argc, argv); }
