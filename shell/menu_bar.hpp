#pragma once
// GTK realisations of menu objects: a menu bar (or a context menu) built from
// a menu and kept in step with it through the object's observer interface.
// One object may be shown in several places at once; each place has its own
// realisation.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/menus/menu_model.hpp"
#include "shell/gobject.hpp"

namespace halvenor::shell {

namespace menu = bridge::menu;

// Called with the item's id for every activation (the process-wide forwarder).
using MenuForwarder = std::function<void(const std::string& item_id)>;

// Runs a predefined item's own action in the place that shows it.
using PredefinedAction = std::function<void(const menu::ObjectRef& item)>;

// What a realisation needs from the place that shows it.
struct MenuPlace {
    const MenuForwarder* forwarder = nullptr;
    PredefinedAction predefined;
    // The window's accelerator group; none for context menus, whose
    // accelerators are only shown.
    GtkAccelGroup* accel_group = nullptr;
};

// Where a context menu opens, relative to its window: physical pixels (the
// window's scale factor applies) or GTK's logical ones.
struct PopupPoint {
    double x = 0;
    double y = 0;
    bool physical = true;
};

// Submenus nested deeper than this are shown empty (the model counts what a
// menu shows to the same depth).
inline constexpr std::size_t max_realised_depth = menu::max_shown_depth;

class MenuRealisation {
  public:
    // Realises `menu` (a menu or submenu) as a GtkMenuBar, or as a GtkMenu
    // for context menus.
    MenuRealisation(menu::ObjectRef menu, MenuPlace place, bool as_menu_bar);
    ~MenuRealisation();
    MenuRealisation(const MenuRealisation&) = delete;
    MenuRealisation& operator=(const MenuRealisation&) = delete;

    GtkWidget* widget() const;
    const menu::ObjectRef& menu() const;

    struct Node;

  private:
    MenuPlace m_place;
    std::unique_ptr<Node> m_root;
    bool m_menu_bar;
};

// The menu bar of one window, packed at the top of its box.
class WindowMenuBar {
  public:
    WindowMenuBar(GtkWindow* window, GtkBox* box, menu::ObjectRef menu,
                  const MenuForwarder* forwarder, PredefinedAction predefined, bool app_wide);
    ~WindowMenuBar();
    WindowMenuBar(const WindowMenuBar&) = delete;
    WindowMenuBar& operator=(const WindowMenuBar&) = delete;

    const menu::ObjectRef& menu() const { return m_realisation->menu(); }
    bool app_wide() const { return m_app_wide; }
    GtkWidget* widget() const { return m_realisation->widget(); }

  private:
    ObjectPtr<GtkWindow> m_window;
    ObjectPtr<GtkAccelGroup> m_accel_group;
    std::unique_ptr<MenuRealisation> m_realisation;
    bool m_app_wide;
};

// A context menu shown over a window, at a point of the window (logical
// pixels) or at the pointer. `on_closed` is called when the menu closes,
// before GTK activates the chosen item: it must not destroy the popup then
// and there, only arrange for that on a later loop turn.
class MenuPopup {
  public:
    MenuPopup(GtkWindow* window, menu::ObjectRef menu, MenuPlace place,
              std::optional<GdkRectangle> at, std::function<void()> on_closed);
    ~MenuPopup();
    MenuPopup(const MenuPopup&) = delete;
    MenuPopup& operator=(const MenuPopup&) = delete;

    // False when GTK could not show the menu (no window on screen, no grab);
    // such a popup never closes by itself.
    bool shown() const { return gtk_widget_get_visible(m_realisation.widget()); }

  private:
    static void on_deactivate(GtkMenuShell*, gpointer self);

    ObjectPtr<GtkWindow> m_window;
    MenuRealisation m_realisation;
    std::function<void()> m_on_closed;
};

}  // namespace halvenor::shell
