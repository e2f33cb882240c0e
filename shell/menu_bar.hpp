#pragma once
// GTK realisations of menu objects: a menu bar (or a context menu) built from
// a menu and kept in step with it through the object's observer interface.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/gobject.hpp"
#include "shell/menu_model.hpp"

namespace halvenor::shell {

// Called with the item's id for every activation (the process-wide forwarder).
using MenuForwarder = std::function<void(const std::string& item_id)>;

class MenuRealisation {
public:
    // Realises `menu` (kind menu) as a GtkMenuBar, or as a GtkMenu for popups.
    MenuRealisation(menu::ObjectRef menu, const MenuForwarder* forwarder, bool as_menu_bar);
    ~MenuRealisation();
    MenuRealisation(const MenuRealisation&) = delete;
    MenuRealisation& operator=(const MenuRealisation&) = delete;

    GtkWidget* widget() const;
    const menu::ObjectRef& menu() const;

    struct Node;

private:
    std::unique_ptr<Node> m_root;
};

// The menu bar of one window, packed at the top of its box.
class WindowMenuBar {
public:
    WindowMenuBar(GtkWindow* window, GtkBox* box, menu::ObjectRef menu,
                  const MenuForwarder* forwarder, bool app_wide);
    ~WindowMenuBar();
    WindowMenuBar(const WindowMenuBar&) = delete;
    WindowMenuBar& operator=(const WindowMenuBar&) = delete;

    const menu::ObjectRef& menu() const { return m_realisation.menu(); }
    bool app_wide() const { return m_app_wide; }
    GtkWidget* widget() const { return m_realisation.widget(); }

private:
    ObjectPtr<GtkWindow> m_window;
    ObjectPtr<GtkAccelGroup> m_accel_group;
    MenuRealisation m_realisation;
    bool m_app_wide;
};

}  // namespace halvenor::shell
