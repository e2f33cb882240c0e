#include "bridge/menus/menu_model.hpp"

#include <algorithm>
#include <cctype>
#include <unordered_set>
#include <utility>

namespace halvenor::bridge::menu {

Object::Object(Kind kind, std::string id, std::string text, bool enabled)
    : m_kind(kind), m_id(std::move(id)), m_text(std::move(text)), m_enabled(enabled) {}

Object::~Object() {
    // A page can nest submenus as deep as it likes. Releasing such a chain
    // one level per destructor call would exhaust the stack, so the children
    // this object alone still holds are taken apart here, level by level.
    for (const ObjectRef& child : m_children) child->forget_parent(this);
    std::vector<ObjectRef> pending = std::move(m_children);
    while (!pending.empty()) {
        ObjectRef next = std::move(pending.back());
        pending.pop_back();
        if (next.use_count() == 1) {
            for (ObjectRef& child : next->m_children) {
                child->forget_parent(next.get());
                pending.push_back(std::move(child));
            }
            next->m_children.clear();
        }
    }
}

void Object::forget_parent(const Object* parent) {
    if (auto found = std::ranges::find(m_parents, parent); found != m_parents.end()) {
        m_parents.erase(found);
    }
}

void Object::merge_steps(std::vector<std::pair<Object*, std::size_t>>& steps) {
    // In one pass: the first step of an object keeps its place, whose index
    // waits in the object's scratch slot, and takes the paths of the later
    // ones. (Sorting by object would cost a logarithm more per step, and a
    // submenu may be placed in thousands of menus.)
    std::size_t kept = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        Object* object = steps[i].first;
        if (object->m_merge_slot != no_merge_slot) {
            steps[object->m_merge_slot].second += steps[i].second;
            continue;
        }
        object->m_merge_slot = kept;
        steps[kept++] = steps[i];
    }
    steps.resize(kept);
    for (const auto& step : steps) step.first->m_merge_slot = no_merge_slot;
}

bool Object::count_child(const DepthCounts& child, bool adding) {
    // The objects that show this one within reach, level by level up the
    // parent links, each with the number of paths that lead to it from here
    // (one per place a parent holds the object below it): the child sits
    // level + 1 below them, and once for every path. An object shared by
    // several paths is merged at each level, so the walk stays as small as
    // the objects it meets.
    struct Reach {
        Object* object;
        std::size_t level;
        std::size_t paths;
    };
    using Step = std::pair<Object*, std::size_t>;

    // within[k]: the child's objects at most k levels below it; the child
    // reaches no deeper than `extent`.
    std::size_t extent = 0;
    DepthCounts within{};
    for (std::size_t depth = 0; depth < child.size(); ++depth) {
        if (child[depth] != 0) extent = depth;
        within[depth] = child[depth] + (depth > 0 ? within[depth - 1] : 0);
    }

    std::vector<Reach> reach;
    reach.reserve(max_shown_depth);
    // Up a plain chain (one parent each), as most menus are, one object at a
    // time; from the first shared object on, level by level.
    std::size_t distance = 0;
    Object* up = this;
    while (up && distance < max_shown_depth && up->m_parents.size() <= 1) {
        reach.push_back(Reach{up, distance++, 1});
        up = up->m_parents.empty() ? nullptr : up->m_parents.front();
    }
    std::vector<Step> level;
    if (up && distance < max_shown_depth) level.emplace_back(up, 1);
    std::vector<Step> above;
    for (; distance < max_shown_depth && !level.empty(); ++distance) {
        above.clear();
        for (const auto& [object, paths] : level) {
            reach.push_back(Reach{object, distance, paths});
            for (Object* parent : object->m_parents) above.emplace_back(parent, paths);
        }
        if (above.size() > 1) merge_steps(above);
        level.swap(above);
    }
    // The child's objects that an object `level` above this one shows.
    const auto shown_below = [&](std::size_t at) { return within[max_shown_depth - at - 1]; };

    if (adding) {
        // An object reached at several distances grows by all of them: sum
        // them in each object's scratch count, check, and clear it again.
        // Every count stays within the bound, so no product or sum here can
        // overflow.
        for (const Reach& at : reach) at.object->m_growth += shown_below(at.level) * at.paths;
        bool fits = true;
        for (const Reach& at : reach) {
            fits = fits && at.object->m_shown + at.object->m_growth <= max_menu_items;
        }
        for (const Reach& at : reach) at.object->m_growth = 0;
        if (!fits) return false;
    }
    for (const Reach& at : reach) {
        const std::size_t deepest = std::min(extent, max_shown_depth - at.level - 1);
        for (std::size_t depth = 0; depth <= deepest; ++depth) {
            std::size_t& count = at.object->m_below[depth + at.level + 1];
            const std::size_t change = child[depth] * at.paths;
            count = adding ? count + change : count - change;
        }
        const std::size_t change = shown_below(at.level) * at.paths;
        at.object->m_shown = adding ? at.object->m_shown + change : at.object->m_shown - change;
    }
    return true;
}

void Object::set_text(std::string text) {
    m_text = std::move(text);
    for (Observer* observer : observers()) observer->on_text_changed(*this);
}

void Object::set_enabled(bool enabled) {
    m_enabled = enabled;
    for (Observer* observer : observers()) observer->on_enabled_changed(*this);
}

void Object::set_checked(bool checked) {
    m_checked = checked;
    for (Observer* observer : observers()) observer->on_checked_changed(*this);
}

void Object::set_accelerator(std::optional<Accelerator> accelerator) {
    m_accelerator = std::move(accelerator);
    for (Observer* observer : observers()) observer->on_accelerator_changed(*this);
}

void Object::set_icon(std::optional<Icon> icon) {
    m_icon = std::move(icon);
    for (Observer* observer : observers()) observer->on_icon_changed(*this);
}

Expected<void, Error> Object::append(ObjectRef child) {
    return insert(std::move(child), m_children.size());
}

Expected<void, Error> Object::prepend(ObjectRef child) { return insert(std::move(child), 0); }

Expected<void, Error> Object::insert(ObjectRef child, std::size_t position) {
    if (!has_children()) return unexpected(Error("Menu", std::string(no_children_error)));
    if (!child) return unexpected(Error("Menu", "no menu object to insert"));
    if (child->kind() == Kind::menu) {
        return unexpected(Error("Menu", std::string(menu_as_child_error)));
    }
    if (child->contains(*this)) {
        return unexpected(Error("Menu", std::string(placed_inside_itself_error)));
    }
    if (!count_child(child->m_below, true)) {
        return unexpected(Error("Menu", std::string(too_many_items_error)));
    }
    child->m_parents.push_back(this);
    position = std::min(position, m_children.size());
    m_children.insert(m_children.begin() + static_cast<std::ptrdiff_t>(position), std::move(child));
    for (Observer* observer : observers()) observer->on_child_inserted(*this, position);
    return {};
}

Expected<void, Error> Object::remove(const Object& child) {
    auto found = std::ranges::find_if(
        m_children, [&](const ObjectRef& entry) { return entry.get() == &child; });
    if (found == m_children.end()) return unexpected(Error("Menu", std::string(not_a_child_error)));
    remove_at(static_cast<std::size_t>(found - m_children.begin()));
    return {};
}

ObjectRef Object::remove_at(std::size_t position) {
    if (position >= m_children.size()) return nullptr;
    // Observers see the child still in place, then it goes.
    for (Observer* observer : observers()) observer->on_child_removed(*this, position);
    ObjectRef removed = std::move(m_children[position]);
    m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(position));
    removed->forget_parent(this);
    (void)count_child(removed->m_below, false);
    return removed;
}

bool Object::contains(const Object& other) const {
    if (m_children.empty()) return this == &other;
    // Iterative, so a deep (page-built) tree cannot exhaust the stack, and
    // each shared object is walked once.
    std::vector<const Object*> pending{this};
    std::unordered_set<const Object*> seen{this};
    while (!pending.empty()) {
        const Object* object = pending.back();
        pending.pop_back();
        if (object == &other) return true;
        for (const ObjectRef& child : object->m_children) {
            if (seen.insert(child.get()).second) pending.push_back(child.get());
        }
    }
    return false;
}

void Object::add_observer(Observer* observer) { m_observers.push_back(observer); }

void Object::remove_observer(Observer* observer) { std::erase(m_observers, observer); }

namespace {

// Destroys a menu object on its loop's thread (see LoopHandoff).
struct EndOnLoop {
    std::shared_ptr<LoopHandoff> loop;

    void operator()(Object* object) const noexcept {
        if (!loop || loop->on_loop_thread()) {
            delete object;
            return;
        }
        try {
            if (loop->post([object] { delete object; })) return;
        } catch (...) {
            // No memory for the task: as below.
        }
        // The loop has ended, and with it everything that touches menus; the
        // process is on its way out. The object is left as it is rather than
        // taken apart beside the main thread's last clean-up.
    }
};

}  // namespace

ObjectRef Factory::adopt(Object* object) const { return ObjectRef(object, EndOnLoop{m_loop}); }

std::string Factory::take_id(std::optional<std::string> id) {
    if (id) return std::move(*id);
    return std::to_string(m_next_id.fetch_add(1));
}

ObjectRef Factory::menu(std::optional<std::string> id) {
    return adopt(new Object(Kind::menu, take_id(std::move(id)), {}, true));
}

ObjectRef Factory::submenu(std::optional<std::string> id, std::string text, bool enabled,
                           std::optional<Icon> icon) {
    ObjectRef object =
        adopt(new Object(Kind::submenu, take_id(std::move(id)), std::move(text), enabled));
    object->m_icon = std::move(icon);
    return object;
}

ObjectRef Factory::item(std::optional<std::string> id, std::string text, bool enabled,
                        std::optional<Accelerator> accelerator) {
    ObjectRef object =
        adopt(new Object(Kind::item, take_id(std::move(id)), std::move(text), enabled));
    object->m_accelerator = std::move(accelerator);
    return object;
}

ObjectRef Factory::check(std::optional<std::string> id, std::string text, bool checked,
                         bool enabled, std::optional<Accelerator> accelerator) {
    ObjectRef object =
        adopt(new Object(Kind::check, take_id(std::move(id)), std::move(text), enabled));
    object->m_checked = checked;
    object->m_accelerator = std::move(accelerator);
    return object;
}

ObjectRef Factory::icon(std::optional<std::string> id, std::string text, Icon icon, bool enabled,
                        std::optional<Accelerator> accelerator) {
    ObjectRef object =
        adopt(new Object(Kind::icon, take_id(std::move(id)), std::move(text), enabled));
    object->m_icon = std::move(icon);
    object->m_accelerator = std::move(accelerator);
    return object;
}

ObjectRef Factory::predefined(Predefined item, std::optional<std::string> text,
                              std::optional<AboutMetadata> about) {
    std::shared_ptr<const AboutMetadata> record;
    if (about) record = std::make_shared<const AboutMetadata>(std::move(*about));
    std::string label = text ? std::move(*text) : standard_label(item, record.get());
    ObjectRef object =
        adopt(new Object(Kind::predefined, take_id(std::nullopt), std::move(label), true));
    object->m_predefined = item;
    object->m_about = std::move(record);
    return object;
}

}  // namespace halvenor::bridge::menu
