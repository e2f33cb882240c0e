#pragma once
// RAII ownership for GLib and GObject values. Every reference the shell keeps
// goes through these types, so no release call is scattered through logic.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace halvenor::shell {

// A strong reference to a GObject. Construction adopts a reference the caller
// already owns; ObjectPtr::ref() takes a new one on a borrowed pointer.
template <class T>
class ObjectPtr {
public:
    ObjectPtr() = default;
    explicit ObjectPtr(T* adopted) : m_ptr(adopted) {}
    ObjectPtr(const ObjectPtr& other) : m_ptr(other.m_ptr) {
        if (m_ptr) g_object_ref(m_ptr);
    }
    ObjectPtr(ObjectPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    ObjectPtr& operator=(ObjectPtr other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~ObjectPtr() { reset(); }

    // A new strong reference on a pointer the caller does not own. Floating
    // references (widgets not yet packed) are sunk.
    static ObjectPtr ref(T* borrowed) {
        if (borrowed) g_object_ref_sink(borrowed);
        return ObjectPtr(borrowed);
    }

    void reset() {
        if (T* ptr = std::exchange(m_ptr, nullptr)) g_object_unref(ptr);
    }
    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    T* m_ptr = nullptr;
};

template <auto Release>
struct ReleaseWith {
    template <class T>
    void operator()(T* ptr) const {
        Release(ptr);
    }
};

// A move-only owner released by the given function.
template <class T, auto Release>
using Handle = std::unique_ptr<T, ReleaseWith<Release>>;

using CharPtr = Handle<gchar, g_free>;
using StrvPtr = Handle<gchar*, g_strfreev>;
using BytesPtr = Handle<GBytes, g_bytes_unref>;
using VariantPtr = Handle<GVariant, g_variant_unref>;

// A GError owner usable as the GError** out-parameter: `call(..., error.out())`.
class ErrorPtr {
public:
    ErrorPtr() = default;
    ErrorPtr(const ErrorPtr&) = delete;
    ErrorPtr& operator=(const ErrorPtr&) = delete;
    ~ErrorPtr() {
        if (m_error) g_error_free(m_error);
    }
    GError** out() {
        if (m_error) {
            g_error_free(m_error);
            m_error = nullptr;
        }
        return &m_error;
    }
    GError* get() const { return m_error; }
    explicit operator bool() const { return m_error != nullptr; }
    const char* message() const { return m_error ? m_error->message : "unknown error"; }

private:
    GError* m_error = nullptr;
};

}  // namespace halvenor::shell
