#pragma once
// One shared instance per record type, readable from any thread. A second
// record of a type already present is refused and the first one stays.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "bridge/support/expected.hpp"

namespace halvenor {

class StateRegistry {
  public:
    // Returns false (and drops the record) when a record of this type exists.
    template <class T>
    bool manage(std::shared_ptr<T> record) {
        std::lock_guard lock(m_mutex);
        return m_records.try_emplace(std::type_index(typeid(T)), std::move(record)).second;
    }

    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(m_mutex);
        auto found = m_records.find(std::type_index(typeid(T)));
        if (found == m_records.end()) return nullptr;
        return std::static_pointer_cast<T>(found->second);
    }

    // The record, or an error naming `what` when none was registered:
    // taking a record that start-up did not register is an error to report,
    // never a null pointer to follow.
    template <class T>
    Expected<std::shared_ptr<T>, std::string> require(std::string_view what) const {
        if (auto record = get<T>()) return record;
        return unexpected(std::string(what) + " is not registered");
    }

  private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_records;
};

}  // namespace halvenor
