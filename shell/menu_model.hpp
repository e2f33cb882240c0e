#pragma once
// The menu layer's objects, independent of GTK: menus, submenus and the item
// kinds, each with an id, a text, switches and children. GTK realisations
// observe these objects; every change happens on the main thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/error.hpp"
#include "bridge/expected.hpp"

namespace halvenor::shell::menu {

enum class Kind { menu, submenu, item, check, icon, predefined };

inline constexpr std::string_view not_a_child_error =
    "This menu item is not a child of this `Menu` or `Submenu`";

class Object;
using ObjectRef = std::shared_ptr<Object>;

// Realisations (GTK widgets) follow their object through this interface.
class Observer {
public:
    virtual ~Observer() = default;
    virtual void on_text_changed(const Object&) {}
    virtual void on_enabled_changed(const Object&) {}
    virtual void on_checked_changed(const Object&) {}
    virtual void on_child_inserted(const Object& parent, std::size_t position) {
        (void)parent;
        (void)position;
    }
    virtual void on_child_removed(const Object& parent, std::size_t position) {
        (void)parent;
        (void)position;
    }
};

class Object : public std::enable_shared_from_this<Object> {
public:
    Kind kind() const { return m_kind; }
    const std::string& id() const { return m_id; }
    const std::string& text() const { return m_text; }
    bool enabled() const { return m_enabled; }
    bool checked() const { return m_checked; }
    const std::optional<std::string>& accelerator() const { return m_accelerator; }
    bool has_children() const { return m_kind == Kind::menu || m_kind == Kind::submenu; }
    const std::vector<ObjectRef>& children() const { return m_children; }

    void set_text(std::string text);
    void set_enabled(bool enabled);
    void set_checked(bool checked);

    // Children of menus and submenus. Positions past the end append.
    Expected<void, Error> append(ObjectRef child);
    Expected<void, Error> prepend(ObjectRef child);
    Expected<void, Error> insert(ObjectRef child, std::size_t position);
    Expected<void, Error> remove(const Object& child);
    ObjectRef remove_at(std::size_t position);

    void add_observer(Observer* observer);
    void remove_observer(Observer* observer);

private:
    friend class Factory;
    Object(Kind kind, std::string id, std::string text, bool enabled);

    Kind m_kind;
    std::string m_id;
    std::string m_text;
    bool m_enabled = true;
    bool m_checked = false;
    std::optional<std::string> m_accelerator;
    std::vector<ObjectRef> m_children;
    std::vector<Observer*> m_observers;
};

// Makes menu objects. An object created without an id takes the decimal text
// of a counter that starts at 1 and advances for every such object.
class Factory {
public:
    ObjectRef menu(std::optional<std::string> id = std::nullopt);
    ObjectRef submenu(std::optional<std::string> id, std::string text, bool enabled = true);
    ObjectRef item(std::optional<std::string> id, std::string text, bool enabled = true,
                   std::optional<std::string> accelerator = std::nullopt);

private:
    std::string take_id(std::optional<std::string> id);
    std::atomic<std::uint64_t> m_next_id{1};
};

// Converts a menu text to GTK's mnemonic form: "&&" is a literal "&", a single
// "&" marks the mnemonic (GTK's "_"), and a literal "_" is doubled so that GTK
// shows it instead of taking it as a mnemonic.
std::string to_mnemonic(std::string_view text);

}  // namespace halvenor::shell::menu
