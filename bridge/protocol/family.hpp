#pragma once
// A command family: a name, a closed table of command handlers, an optional
// injected script, a one-time set-up and a hook for the loop's run events.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "acl/authority.hpp"
#include "bridge/protocol/call.hpp"
#include "bridge/protocol/document.hpp"
#include "bridge/support/error.hpp"
#include "bridge/support/expected.hpp"
#include "bridge/windows/window_event.hpp"

namespace halvenor {
class StateRegistry;
}

namespace halvenor::bridge {

class TaskPool;
class WebviewTable;

// Where a call comes from.
struct CallerInfo {
    std::string webview_label;
    std::string window_label;
    std::string page_origin;  // the web view's origin at creation
    // The document is the shell's own (the page shown when a load could not
    // reach its server): its calls count as remote, whatever its URL says.
    bool shell_document = false;
    // The generation of the document that made the call.
    std::uint64_t generation = 0;
    // That document's token, which its message-interface messages carry.
    std::string document_token;

    DocumentRef document() const { return DocumentRef{webview_label, generation}; }
};

// One permitted call as its family receives it.
struct Call {
    std::string command;  // the command name alone
    CallRequest request;
    CallerInfo caller;
    acl::Grants grants;  // null for a call that needs none (the channel fetch)
    Responder responder;
};

// What families may use: shared state, the task pool, script delivery and
// which document each web view shows.
struct FamilyContext {
    StateRegistry& state;
    TaskPool& tasks;
    ScriptSink& scripts;
    const DocumentTracker& documents;
    // The live web views, for families that address every page (events).
    WebviewTable* webviews = nullptr;
};

using Handler = std::function<void(Call, FamilyContext&)>;
using CommandTable = std::map<std::string, Handler, std::less<>>;

// Run events of the event loop, as families see them.
struct RunEvent {
    enum class Kind {
        ready,
        window_event,
        webview_event,
        menu_event,
        exit_requested,
        main_events_cleared,
        resumed,
        exit,
    };
    Kind kind = Kind::ready;
    std::string label;                          // window or web-view label
    const WindowEvent* window_event = nullptr;  // for window events
    std::string menu_id;                        // for menu events
    std::function<void()> prevent;              // set for exit and close requests
    bool webview_window = false;  // window events: the window's content is its own web view
};

class CommandFamily {
  public:
    virtual ~CommandFamily() = default;
    virtual std::string_view name() const = 0;
    virtual const CommandTable& commands() const = 0;
    // The arguments of `command` that it reads with json_bytes: long byte
    // arrays in them reach it packed, and as arrays of numbers everywhere else.
    virtual std::span<const std::string_view> byte_arguments(std::string_view command) const {
        (void)command;
        return {};
    }
    // Injected into every document, wrapped in its own function scope.
    virtual std::string init_script() const { return {}; }
    // Runs once, when the family is registered.
    virtual Expected<void, Error> setup(FamilyContext&) { return {}; }
    virtual void on_run_event(const RunEvent&) {}
    // A page load committed (started) or finished in the labelled web view.
    virtual void on_page_load(const std::string& webview_label, bool started,
                              const std::string& url) {
        (void)webview_label;
        (void)started;
        (void)url;
    }
    // The web view shows another document now, or none: what the family
    // keeps for the web view's earlier documents goes.
    virtual void on_document_changed(std::string_view webview_label) { (void)webview_label; }

    const Handler* find(std::string_view command) const {
        const auto& table = commands();
        auto found = table.find(command);
        return found == table.end() ? nullptr : &found->second;
    }
};

// The usual shape of a family: a fixed name and a table of handlers that
// the family's constructor fills.
class TableFamily : public CommandFamily {
  public:
    std::string_view name() const final { return m_name; }
    const CommandTable& commands() const final { return m_commands; }

  protected:
    explicit TableFamily(std::string_view name) : m_name(name) {}

    CommandTable m_commands;

  private:
    std::string_view m_name;
};

}  // namespace halvenor::bridge
