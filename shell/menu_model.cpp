/*
 * Keeps trees of menu objects and tells registered observers about each change. Setters and
 * insertions store the new state first and notify afterwards, while removals notify first.
 * Appending and prepending go through the one insertion method, and removing by object goes
 * through removing by position, so checks and notifications sit in one place. Observers are held
 * as plain pointers that are not owned, so each must be removed before it is destroyed.
 */
#include "shell/menu_model.hpp"

#include <algorithm>

namespace halvenor::shell::menu {

Object::Object(Kind kind, std::string id, std::string text, bool enabled)
    : m_kind(kind), m_id(std::move(id)), m_text(std::move(text)), m_enabled(enabled) {}

void Object::set_text(std::string text) {
    m_text = std::move(text);
    // The loop walks the observer list itself, so a callback must not add or remove observers on
    // this object. It runs even when the new text equals the old one.
    for (Observer* observer : m_observers) observer->on_text_changed(*this);
}

void Object::set_enabled(bool enabled) {
    m_enabled = enabled;
    for (Observer* observer : m_observers) observer->on_enabled_changed(*this);
}

void Object::set_checked(bool checked) {
    m_checked = checked;
    for (Observer* observer : m_observers) observer->on_checked_changed(*this);
}

Expected<void, Error> Object::append(ObjectRef child) {
    return insert(std::move(child), m_children.size());
}

Expected<void, Error> Object::prepend(ObjectRef child) { return insert(std::move(child), 0); }

Expected<void, Error> Object::insert(ObjectRef child, std::size_t position) {
    if (!has_children()) return unexpected(Error("Menu", "this menu object has no children"));
    if (!child) return unexpected(Error("Menu", "no menu object to insert"));
    if (child->kind() == Kind::menu) {
        return unexpected(Error("Menu", "a `Menu` cannot be a child of another menu"));
    }
    // Clamped before the insertion so that observers get the index the child really has: with
    // three children, position 10 becomes 3.
    position = std::min(position, m_children.size());
    m_children.insert(m_children.begin() + static_cast<std::ptrdiff_t>(position), std::move(child));
    for (Observer* observer : m_observers) observer->on_child_inserted(*this, position);
    return {};
}

Expected<void, Error> Object::remove(const Object& child) {
    // Matches by identity, not by id, so another object with the same id is not found.
    auto found = std::ranges::find_if(m_children,
                                      [&](const ObjectRef& entry) { return entry.get() == &child; });
    if (found == m_children.end()) return unexpected(Error("Menu", std::string(not_a_child_error)));
    remove_at(static_cast<std::size_t>(found - m_children.begin()));
    return {};
}

ObjectRef Object::remove_at(std::size_t position) {
    if (position >= m_children.size()) return nullptr;
    // Observers see the child still in place, then it goes.
    for (Observer* observer : m_observers) observer->on_child_removed(*this, position);
    // Moving the reference out keeps the child alive past the erase, until the caller drops it.
    ObjectRef removed = std::move(m_children[position]);
    m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(position));
    return removed;
}

void Object::add_observer(Observer* observer) { m_observers.push_back(observer); }

void Object::remove_observer(Observer* observer) { std::erase(m_observers, observer); }

std::string Factory::take_id(std::optional<std::string> id) {
    // A given id is used as it is and leaves the counter where it was.
    if (id) return std::move(*id);
    return std::to_string(m_next_id.fetch_add(1));
}

ObjectRef Factory::menu(std::optional<std::string> id) {
    return ObjectRef(new Object(Kind::menu, take_id(std::move(id)), {}, true));
}

ObjectRef Factory::submenu(std::optional<std::string> id, std::string text, bool enabled) {
    return ObjectRef(new Object(Kind::submenu, take_id(std::move(id)), std::move(text), enabled));
}

ObjectRef Factory::item(std::optional<std::string> id, std::string text, bool enabled,
                        std::optional<std::string> accelerator) {
    ObjectRef object(new Object(Kind::item, take_id(std::move(id)), std::move(text), enabled));
    // Set directly, without a notification, because nothing can observe the object yet.
    object->m_accelerator = std::move(accelerator);
    return object;
}

std::string to_mnemonic(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            // Consuming both characters keeps the second from being read as a mnemonic mark: "&Cut
            // && a_b" becomes "_Cut & a__b". A single "&" at the end of the text becomes "_".
            if (i + 1 < text.size() && text[i + 1] == '&') {
                out.push_back('&');
                ++i;
            } else {
                out.push_back('_');
            }
        } else if (text[i] == '_') {
            out += "__";
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace halvenor::shell::menu
