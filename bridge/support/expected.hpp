/*
 * Holds either a value or an error in one object, which callers test before they read it. A
 * function returns its value directly or the result of unexpected(), whose wrapper type selects
 * the failure constructor even when value and error share a type. The void form keeps just an
 * error and a flag.
 */
#pragma once
// A small value-or-error type: errors are values at every boundary of the
// program, and nothing unwinds through a GLib callback. (The standard type of
// this shape arrives only with C++23.)

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace halvenor {

template <class E>
struct Unexpected {
    E error;
};

// The decay lets a literal be passed: unexpected("x") holds a const char*, which becomes a
// std::string when the Expected is built.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
    return {std::forward<E>(error)};
}

template <class T, class E = std::string>
class [[nodiscard]] Expected {
public:
    Expected()
        requires std::is_default_constructible_v<T>
        : m_value(std::in_place_index<0>) {}
    Expected(T value) : m_value(std::in_place_index<0>, std::move(value)) {}
    template <class G>
    Expected(Unexpected<G> error) : m_value(std::in_place_index<1>, std::move(error.error)) {}

    bool has_value() const { return m_value.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // Reading the side that is not held throws std::bad_variant_access, through the operators too.
    T& value() & { return std::get<0>(m_value); }
    const T& value() const& { return std::get<0>(m_value); }
    T&& value() && { return std::get<0>(std::move(m_value)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { return std::get<1>(m_value); }
    const E& error() const& { return std::get<1>(m_value); }
    E&& error() && { return std::get<1>(std::move(m_value)); }

private:
    // Index 0 is the value and 1 the error; access goes by index because T and E may be the same
    // type.
    std::variant<T, E> m_value;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
public:
    Expected() = default;
    template <class G>
    Expected(Unexpected<G> error) : m_error(std::move(error.error)), m_failed(true) {}

    bool has_value() const { return !m_failed; }
    explicit operator bool() const { return has_value(); }
    // After success this is a default-constructed E; unlike the general form, it does not throw.
    const E& error() const& { return m_error; }
    E&& error() && { return std::move(m_error); }

private:
    E m_error{};
    bool m_failed = false;
};

}  // namespace halvenor
