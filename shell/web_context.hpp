#pragma once
// Web contexts keyed by data directory: every web view with the same data
// directory shares one context, its website data and its cookie file.

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bridge/support/error.hpp"
#include "bridge/support/expected.hpp"
#include "shell/gobject.hpp"
#include "shell/webview.hpp"

namespace halvenor::shell {

class Runtime;

inline constexpr std::string_view cookie_file_name = "cookies";

class WebContextStore {
public:
    explicit WebContextStore(Runtime& runtime) : m_runtime(runtime) {}

    // The context for this data directory, created on first use. The data
    // directory is created (user-only) when missing.
    Expected<WebKitWebContext*, Error> acquire(const WebviewAttributes& attributes);

    // Registers each scheme not yet registered on the context and marks it secure.
    void register_schemes(WebKitWebContext* context, const std::vector<SchemeRegistration>& schemes);

    // Drops every context (at exit), so WebKit can wind its processes down.
    void clear();

    // Asked once, when the first context is made (before any web process
    // exists): whether web processes run in WebKit's sandbox. Without an
    // answer they do not.
    void set_sandbox_decision(std::function<bool()> decide) { m_decide_sandbox = std::move(decide); }

private:
    struct Entry {
        ObjectPtr<WebKitWebContext> context;
        std::set<std::string> labels;
        std::set<std::string> schemes;
    };

    Runtime& m_runtime;
    std::mutex m_mutex;
    std::map<std::optional<std::string>, Entry> m_entries;
    bool m_created_any = false;
    std::function<bool()> m_decide_sandbox;
    bool m_sandbox = false;
};

// Creates the directory and its missing parents readable by the user only.
Expected<void, Error> create_private_directory(const std::string& path);

}  // namespace halvenor::shell
