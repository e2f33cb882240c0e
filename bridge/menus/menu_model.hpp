#pragma once
// The menu layer's objects, independent of GTK: menus, submenus and the item
// kinds, each with an id, a text, switches, an accelerator, an icon and
// children. GTK realisations observe these objects; every change happens on
// the main thread, and so does every read that a realisation depends on.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/menus/menu_accelerator.hpp"
#include "bridge/menus/menu_icons.hpp"
#include "bridge/menus/menu_mnemonic.hpp"
#include "bridge/menus/menu_names.hpp"
#include "bridge/resources/image.hpp"
#include "bridge/support/error.hpp"
#include "bridge/support/expected.hpp"

namespace halvenor::bridge::menu {

inline constexpr std::string_view not_a_child_error =
    "This menu item is not a child of this `Menu` or `Submenu`";
inline constexpr std::string_view no_children_error = "this menu object has no children";
inline constexpr std::string_view menu_as_child_error =
    "a `Menu` cannot be a child of another menu";
inline constexpr std::string_view placed_inside_itself_error =
    "a menu object cannot be placed inside itself or inside one of its own submenus";

// Submenus nested deeper than this below the menu that is shown are shown
// empty: nobody can use such a menu, and showing an unbounded page-built
// chain would exhaust the stack.
inline constexpr std::size_t max_shown_depth = 32;

// A menu shows at most this many items, each counted once for every place it
// appears (a submenu placed twice shows its items twice). Showing a menu
// builds a widget per item on the main thread: one shared submenu nested
// into itself level by level would otherwise ask for more than memory holds.
inline constexpr std::size_t max_menu_items = 10000;
inline constexpr std::string_view too_many_items_error =
    "a menu can show at most 10000 items, each counted once for every place it appears";

class Object;
using ObjectRef = std::shared_ptr<Object>;

// Realisations (GTK widgets) follow their object through this interface.
class Observer {
  public:
    virtual ~Observer() = default;
    virtual void on_text_changed(const Object&) {}
    virtual void on_enabled_changed(const Object&) {}
    virtual void on_checked_changed(const Object&) {}
    virtual void on_accelerator_changed(const Object&) {}
    virtual void on_icon_changed(const Object&) {}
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
    ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    Kind kind() const { return m_kind; }
    const std::string& id() const { return m_id; }
    const std::string& text() const { return m_text; }
    bool enabled() const { return m_enabled; }
    bool checked() const { return m_checked; }
    const std::optional<Accelerator>& accelerator() const { return m_accelerator; }
    const std::optional<Icon>& icon() const { return m_icon; }
    // Set for predefined items only.
    const std::optional<Predefined>& predefined() const { return m_predefined; }
    const AboutMetadata* about() const { return m_about.get(); }
    bool has_children() const { return m_kind == Kind::menu || m_kind == Kind::submenu; }
    const std::vector<ObjectRef>& children() const { return m_children; }

    void set_text(std::string text);
    void set_enabled(bool enabled);
    void set_checked(bool checked);
    void set_accelerator(std::optional<Accelerator> accelerator);
    void set_icon(std::optional<Icon> icon);

    // Children of menus and submenus. Positions past the end append. A menu
    // is never a child, no object is placed inside itself (a realisation of
    // such a loop would never end), and no menu grows past max_menu_items.
    Expected<void, Error> append(ObjectRef child);
    Expected<void, Error> prepend(ObjectRef child);
    Expected<void, Error> insert(ObjectRef child, std::size_t position);
    Expected<void, Error> remove(const Object& child);
    ObjectRef remove_at(std::size_t position);

    // True when `other` is this object or lies anywhere below it. Each
    // object is visited once, however often it is shared.
    bool contains(const Object& other) const;

    // The items this object shows when it is shown as a menu: every item
    // below it down to max_shown_depth, each counted once for every place it
    // appears.
    std::size_t shown_items() const { return m_shown; }

    void add_observer(Observer* observer);
    void remove_observer(Observer* observer);

  private:
    friend class Factory;
    Object(Kind kind, std::string id, std::string text, bool enabled);

    // A snapshot, so an observer may add or remove observers while it runs.
    std::vector<Observer*> observers() const { return m_observers; }

    // [d]: the objects d levels below this one (each once per place), [0]
    // this object itself.
    using DepthCounts = std::array<std::size_t, max_shown_depth + 1>;

    // Counts `child`'s objects (removed: `adding` false) below this object
    // and every object that shows it within max_shown_depth levels; false,
    // with nothing changed, when one of them would show more than
    // max_menu_items.
    bool count_child(const DepthCounts& child, bool adding);
    // Sums the paths of the steps that reach the same object, in place.
    static void merge_steps(std::vector<std::pair<Object*, std::size_t>>& steps);
    void forget_parent(const Object* parent);

    Kind m_kind;
    std::string m_id;
    std::string m_text;
    bool m_enabled = true;
    bool m_checked = false;
    std::optional<Accelerator> m_accelerator;
    std::optional<Icon> m_icon;
    std::optional<Predefined> m_predefined;
    std::shared_ptr<const AboutMetadata> m_about;
    std::vector<ObjectRef> m_children;
    // The objects that hold this one, once per place it holds it. A parent
    // outlives this entry: it holds the child, and forgets itself here when
    // it lets go.
    std::vector<Object*> m_parents;
    DepthCounts m_below{1};
    std::size_t m_shown = 0;   // the sum of m_below past [0]
    std::size_t m_growth = 0;  // scratch of count_child, 0 between calls
    // Scratch of merge_steps, no_merge_slot between calls.
    static constexpr std::size_t no_merge_slot = static_cast<std::size_t>(-1);
    std::size_t m_merge_slot = no_merge_slot;
    std::vector<Observer*> m_observers;
};

// The thread menu objects belong to. Realisations observe an object and a
// shared child lists its parents, both of which only the event loop may
// touch, so an object must also end there: when another thread (a task of
// the pool holding a handle) lets go of an object last, the object is handed
// to the loop to be destroyed there.
class LoopHandoff {
  public:
    virtual ~LoopHandoff() = default;
    virtual bool on_loop_thread() const = 0;
    // Runs `work` on the loop thread later; false when the loop has ended,
    // in which case `work` never runs.
    virtual bool post(std::function<void()> work) = 0;
};

// Makes menu objects. An object created without an id takes the decimal text
// of a counter that starts at 1 and advances for every such object.
class Factory {
  public:
    // The loop the objects made from now on end on. Without one (display-free
    // tests), an object ends on whichever thread lets go of it last. Set at
    // start-up, before any other thread can hold an object.
    void set_loop(std::shared_ptr<LoopHandoff> loop) { m_loop = std::move(loop); }

    ObjectRef menu(std::optional<std::string> id = std::nullopt);
    ObjectRef submenu(std::optional<std::string> id, std::string text, bool enabled = true,
                      std::optional<Icon> icon = std::nullopt);
    ObjectRef item(std::optional<std::string> id, std::string text, bool enabled = true,
                   std::optional<Accelerator> accelerator = std::nullopt);
    ObjectRef check(std::optional<std::string> id, std::string text, bool checked,
                    bool enabled = true, std::optional<Accelerator> accelerator = std::nullopt);
    ObjectRef icon(std::optional<std::string> id, std::string text, Icon icon, bool enabled = true,
                   std::optional<Accelerator> accelerator = std::nullopt);
    // Predefined items always take an id from the counter; without `text`
    // they show their standard label.
    ObjectRef predefined(Predefined item, std::optional<std::string> text = std::nullopt,
                         std::optional<AboutMetadata> about = std::nullopt);

  private:
    std::string take_id(std::optional<std::string> id);
    ObjectRef adopt(Object* object) const;

    std::atomic<std::uint64_t> m_next_id{1};
    std::shared_ptr<LoopHandoff> m_loop;
};

}  // namespace halvenor::bridge::menu
