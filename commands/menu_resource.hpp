#pragma once
// Menu objects as entries of a web view's resource table.

#include <utility>

#include "bridge/menus/menu_model.hpp"
#include "bridge/resources/resources.hpp"

namespace halvenor::commands {

// A menu object as the page holds it in a resource table. Closing the id
// drops only this hold; the object stays wherever it is shown.
class MenuResource final : public bridge::Resource {
  public:
    explicit MenuResource(bridge::menu::ObjectRef object) : m_object(std::move(object)) {}
    const bridge::menu::ObjectRef& object() const { return m_object; }

  private:
    bridge::menu::ObjectRef m_object;
};

}  // namespace halvenor::commands
