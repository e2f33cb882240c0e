/*
 * Talks to the desktop settings portal over D-Bus, both as a single blocking read and as a
 * long-lived listener. Each path opens its own private bus connection, and both decode the value
 * through the same variant-unwrapping helper, so they agree on what counts as dark. The listener
 * installs its match rule before its thread starts, then hands the connection over to that thread,
 * which filters signals and calls back. Nothing is shared between the two paths, and failures come
 * back as nullopt or false.
 */
#include "shell/portal_theme.hpp"

#include <dbus/dbus.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "shell/barrier.hpp"

namespace halvenor::shell {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance_namespace = "org.freedesktop.appearance";
constexpr const char* color_scheme_key = "color-scheme";
constexpr const char* listener_thread_name = "halvenor-theme";

// A private connection must be closed before its last reference is dropped, so the order of these
// two calls matters.
struct ConnectionCloser {
    void operator()(DBusConnection* connection) const {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;

struct MessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

struct ScopedError {
    DBusError error;
    ScopedError() { dbus_error_init(&error); }
    ~ScopedError() { dbus_error_free(&error); }
};

// The session bus address, without falling back to autolaunching a bus: a
// desktop session always publishes its bus, and autolaunching one here would
// leave a stray daemon behind for nothing.
std::optional<std::string> session_bus_address() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
        return std::string(address);
    }
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string socket = std::string(runtime) + "/bus";
        struct stat info {};
        // With XDG_RUNTIME_DIR=/run/user/1000 this tests /run/user/1000/bus; a missing path or an
        // ordinary file there counts as no bus.
        if (stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
            return "unix:path=" + socket;
        }
    }
    return std::nullopt;
}

Connection connect_session_bus() {
    const auto address = session_bus_address();
    if (!address) return nullptr;
    // The listener's connection is created on one thread and used on another, so libdbus needs its
    // locks set up first.
    dbus_threads_init_default();
    ScopedError error;
    Connection connection(dbus_connection_open_private(address->c_str(), &error.error));
    if (!connection) return nullptr;
    dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
    // The bus accepts no other calls until the connection has registered. On failure the smart
    // pointer closes the connection.
    if (!dbus_bus_register(connection.get(), &error.error)) return nullptr;
    return connection;
}

// The portal wraps the value in one or two variants depending on its version.
std::optional<ThemeChoice> read_scheme_value(DBusMessageIter* iter) {
    // Each turn steps into one wrapper: a variant holding a variant holding uint32 1 takes two
    // turns and gives dark, while a bare uint32 takes none.
    while (dbus_message_iter_get_arg_type(iter) == DBUS_TYPE_VARIANT) {
        DBusMessageIter inner;
        dbus_message_iter_recurse(iter, &inner);
        *iter = inner;
    }
    if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_UINT32) return std::nullopt;
    dbus_uint32_t value = 0;
    dbus_message_iter_get_basic(iter, &value);
    return value == 1 ? ThemeChoice::dark : ThemeChoice::light;
}

// The text is copied because libdbus returns a pointer into the message, which is freed before
// long.
std::optional<std::string> read_string(DBusMessageIter* iter) {
    if (dbus_message_iter_get_arg_type(iter) != DBUS_TYPE_STRING) return std::nullopt;
    const char* value = nullptr;
    dbus_message_iter_get_basic(iter, &value);
    return std::string(value ? value : "");
}

// Takes ownership of the connection, so leaving the loop also closes it.
void listen(Connection connection, const std::function<void(ThemeChoice)>& on_change) {
    pthread_setname_np(pthread_self(), listener_thread_name);
    // Rounds of at most five seconds; a closed connection ends the thread.
    while (dbus_connection_read_write(connection.get(), portal_timeout_ms)) {
        // One read can queue several messages, so the queue is emptied before waiting again.
        while (Message message{dbus_connection_pop_message(connection.get())}) {
            if (!dbus_message_is_signal(message.get(), settings_interface, "SettingChanged")) {
                continue;
            }
            DBusMessageIter iter;
            if (!dbus_message_iter_init(message.get(), &iter)) continue;
            const auto name_space = read_string(&iter);
            if (!dbus_message_iter_next(&iter)) continue;
            const auto key = read_string(&iter);
            if (!dbus_message_iter_next(&iter)) continue;
            // A non-string argument was read as nullopt, which compares unequal to either name and
            // is skipped here too.
            if (name_space != appearance_namespace || key != color_scheme_key) continue;
            if (const auto scheme = read_scheme_value(&iter)) on_change(*scheme);
        }
        if (!dbus_connection_get_is_connected(connection.get())) break;
    }
}

}  // namespace

std::optional<ThemeChoice> read_portal_color_scheme() {
    Connection connection = connect_session_bus();
    if (!connection) return std::nullopt;
    Message call{
        dbus_message_new_method_call(portal_name, portal_path, settings_interface, "Read")};
    if (!call) return std::nullopt;
    // libdbus takes the address of each string pointer, hence the named locals.
    const char* name_space = appearance_namespace;
    const char* key = color_scheme_key;
    if (!dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &name_space, DBUS_TYPE_STRING, &key,
                                  DBUS_TYPE_INVALID)) {
        return std::nullopt;
    }
    ScopedError error;
    // Blocks the caller for up to five seconds; an error reply also yields null.
    Message reply{dbus_connection_send_with_reply_and_block(connection.get(), call.get(),
                                                            portal_timeout_ms, &error.error)};
    if (!reply) return std::nullopt;
    DBusMessageIter iter;
    if (!dbus_message_iter_init(reply.get(), &iter)) return std::nullopt;
    return read_scheme_value(&iter);
}

bool start_color_scheme_listener(std::function<void(ThemeChoice)> on_change) {
    Connection connection = connect_session_bus();
    if (!connection) return false;
    ScopedError error;
    // Passing an error makes this call wait for the bus's answer, so a refused rule is noticed
    // before any thread exists.
    dbus_bus_add_match(connection.get(),
                       "type='signal',interface='org.freedesktop.portal.Settings',"
                       "member='SettingChanged'",
                       &error.error);
    if (dbus_error_is_set(&error.error)) return false;
    // A listener that cannot start leaves the client without theme changes.
    try {
        // The thread is detached and never joined, so the callback must remain callable after the
        // caller returns. The lambda is mutable because the connection is moved out of its
        // capture.
        std::thread([connection = std::move(connection),
                     on_change = std::move(on_change)]() mutable {
            barrier("the colour-scheme listener",
                    [&] { listen(std::move(connection), on_change); });
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

}  // namespace halvenor::shell
