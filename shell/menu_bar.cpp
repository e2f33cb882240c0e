/*
 * Builds GTK menus from a tree of menu objects and keeps both in step. Each node observes one
 * object and holds its widgets: changes to the object arrive as observer calls and are applied to
 * the widgets, while a click travels from GTK through on_activate to the callbacks in the
 * MenuPlace. The nodes borrow that MenuPlace from their MenuRealisation, which must therefore
 * outlive them. WindowMenuBar packs a realisation into a window together with an accelerator
 * group, and MenuPopup opens one as a context menu.
 */
#include "shell/menu_bar.hpp"

#include <string>

#include "shell/barrier.hpp"
#include "shell/menu_actions.hpp"

namespace halvenor::shell {
namespace {

constexpr int icon_box_spacing = 6;

// GDK's name for the Alt modifier is MOD1. The flags are gathered in an unsigned because combining
// the enum's values in C++ gives an integer, not the enum.
constexpr GdkModifierType accelerator_mods(const menu::Accelerator& accelerator) {
    unsigned mods = 0;
    if (accelerator.shift) mods |= GDK_SHIFT_MASK;
    if (accelerator.control) mods |= GDK_CONTROL_MASK;
    if (accelerator.alt) mods |= GDK_MOD1_MASK;
    if (accelerator.super) mods |= GDK_SUPER_MASK;
    return static_cast<GdkModifierType>(mods);
}

}  // namespace

// One object as it appears in one menu; the same object may have further nodes elsewhere. The
// object's observer list and the GTK signal handlers hold the node's address, so a node must stay
// where it was created, which the unique_ptr owners ensure.
struct MenuRealisation::Node final : menu::Observer {
    Node(menu::ObjectRef realised, const MenuPlace* where, std::size_t level)
        : object(std::move(realised)), place(where), depth(level) {
        object->add_observer(this);
    }

    ~Node() override {
        // Observing stops first, so no change reaches a node that is being taken apart. The signal
        // handlers are disconnected as well, because the parent's GTK container may keep the
        // widget alive after the node has gone.
        object->remove_observer(this);
        if (item) {
            g_signal_handlers_disconnect_by_data(item.get(), this);
            clear_accelerator();
        }
        children.clear();
    }

    // Builds the GTK widgets of a child object.
    static std::unique_ptr<Node> realise(const menu::ObjectRef& object, const MenuPlace* place,
                                         std::size_t depth) {
        auto node = std::make_unique<Node>(object, place, depth);
        const std::string text = menu::to_mnemonic(object->text());
        switch (object->kind()) {
            case menu::Kind::submenu:
                node->build_with_icon_slot(text);
                // ref() gives the node a strong reference of its own, whether or not the new
                // widget is still floating.
                node->shell = ObjectPtr<GtkWidget>::ref(gtk_menu_new());
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(node->item.get()), node->shell.get());
                // The limit bounds the recursion through add_children and on_child_inserted. A
                // submenu at the limit still appears, but with an empty menu.
                if (depth < max_realised_depth) node->add_children();
                break;
            case menu::Kind::icon:
                node->build_with_icon_slot(text);
                break;
            case menu::Kind::check: {
                GtkWidget* item = gtk_check_menu_item_new_with_mnemonic(text.c_str());
                // The mark is set before "activate" is connected below, so the initial state is
                // not taken for a click.
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), object->checked());
                node->item = ObjectPtr<GtkWidget>::ref(item);
                node->label = gtk_bin_get_child(GTK_BIN(item));
                break;
            }
            case menu::Kind::predefined:
                // A separator leaves early without label, image or signal handler; the change
                // handlers cope with these null members.
                if (object->predefined() == menu::Predefined::separator) {
                    node->item = ObjectPtr<GtkWidget>::ref(gtk_separator_menu_item_new());
                    return node;
                }
                [[fallthrough]];
            case menu::Kind::item:
            // A menu placed inside another menu becomes a plain entry. It gets no shell, so its
            // children are not realised.
            case menu::Kind::menu: {
                GtkWidget* item = gtk_menu_item_new_with_mnemonic(text.c_str());
                node->item = ObjectPtr<GtkWidget>::ref(item);
                node->label = gtk_bin_get_child(GTK_BIN(item));
                break;
            }
        }
        // GTK also emits "activate" on an item when its submenu opens, which is no choice made by
        // the user.
        if (object->kind() != menu::Kind::submenu) {
            g_signal_connect(node->item.get(), "activate", G_CALLBACK(guarded<&Node::on_activate>),
                             node.get());
        }
        node->apply_icon();
        node->apply_accelerator();
        node->apply_sensitivity();
        return node;
    }

    // An item whose child is a box of an image slot and the label.
    void build_with_icon_slot(const std::string& text) {
        GtkWidget* widget = gtk_menu_item_new();
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, icon_box_spacing);
        image = gtk_image_new();
        label = gtk_accel_label_new(text.c_str());
        // A label made by hand does not read underscores as mnemonics until told to.
        gtk_label_set_use_underline(GTK_LABEL(label), TRUE);
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), widget);
        gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
        // The label takes all the remaining width, which leaves its accelerator text at the right
        // edge.
        gtk_box_pack_end(GTK_BOX(box), label, TRUE, TRUE, 0);
        // The image slot is shown only while it holds an icon (apply_icon).
        gtk_widget_set_no_show_all(image, TRUE);
        gtk_container_add(GTK_CONTAINER(widget), box);
        item = ObjectPtr<GtkWidget>::ref(widget);
    }

    // The first build uses the same path as later insertions. Going up from index 0 keeps each
    // position within the vector, so children[i] belongs to the object's child i.
    void add_children() {
        for (std::size_t i = 0; i < object->children().size(); ++i) {
            on_child_inserted(*object, i);
        }
    }

    // Shows the object's icon in the image slot. Without one the slot is
    // hidden, so the text is not indented by it (nor cut by a margin that
    // pulled it back over the slot: in a menu bar that cut the first letter).
    void apply_icon() {
        if (!image) return;
        const auto& icon = object->icon();
        bool shown = false;
        if (icon) {
            if (const auto* native = std::get_if<menu::NativeIcon>(&*icon)) {
                gtk_image_set_from_icon_name(
                    GTK_IMAGE(image), std::string(menu::freedesktop_icon_name(*native)).c_str(),
                    GTK_ICON_SIZE_MENU);
                shown = true;
            } else if (const auto& picture =
                           std::get<std::shared_ptr<const bridge::Image>>(*icon)) {
                // Both sizes start at 16 pixels, which remains the answer if the lookup fails.
                int side = 16, unused = 16;
                gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &side, &unused);
                // A picture that cannot be converted leaves shown false, so the slot is hidden as
                // if there were no icon.
                if (ObjectPtr<GdkPixbuf> pixbuf = image_pixbuf(*picture, side)) {
                    gtk_image_set_from_pixbuf(GTK_IMAGE(image), pixbuf.get());
                    shown = true;
                }
            }
        }
        // Clearing drops the picture of an icon that has since been taken away.
        if (!shown) gtk_image_clear(GTK_IMAGE(image));
        gtk_widget_set_visible(image, shown);
    }

    // Removal goes by the key and modifiers stored when the accelerator was added, since the
    // object may already carry a new one. A key of 0 means that none is set.
    void clear_accelerator() {
        if (accel_key == 0) return;
        if (place->accel_group) {
            gtk_widget_remove_accelerator(item.get(), place->accel_group, accel_key, accel_mods);
        }
        accel_key = 0;
        accel_mods = static_cast<GdkModifierType>(0);
    }

    // Shows the accelerator beside the label and, in a window's menu bar,
    // makes the key activate the item.
    void apply_accelerator() {
        if (!item || !label) return;
        clear_accelerator();
        if (const auto& accelerator = object->accelerator()) {
            const guint key = gdk_keyval_from_name(accelerator->key.c_str());
            // GDK answers VoidSymbol for a key name it does not know; the item then shows no
            // accelerator.
            if (key != 0 && key != GDK_KEY_VoidSymbol) {
                accel_key = key;
                accel_mods = accelerator_mods(*accelerator);
                if (place->accel_group) {
                    gtk_widget_add_accelerator(item.get(), "activate", place->accel_group,
                                               accel_key, accel_mods, GTK_ACCEL_VISIBLE);
                }
            }
        }
        // This also runs with key 0, which takes the text of a former accelerator off the label.
        if (GTK_IS_ACCEL_LABEL(label)) {
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), accel_key, accel_mods);
        }
    }

    void apply_sensitivity() {
        bool sensitive = object->enabled();
        // For predefined items has_action alone decides, and the object's own enabled flag is not
        // used.
        if (const auto& predefined = object->predefined()) sensitive = has_action(*predefined);
        gtk_widget_set_sensitive(item.get(), sensitive);
    }

    static void on_activate(GtkMenuItem*, gpointer self) {
        auto* node = static_cast<Node*>(self);
        if (node->updating) return;
        // Observers run below may reshape the tree; hold what is needed.
        const menu::ObjectRef object = node->object;
        const MenuPlace* place = node->place;
        if (object->kind() == menu::Kind::check) {
            // GTK has already toggled the mark; the object and its other
            // realisations follow.
            const bool active =
                gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(node->item.get()));
            if (active != object->checked()) object->set_checked(active);
        }
        // A predefined item runs its action first and is then forwarded like any other item. The
        // node may be gone after the first callback, so it is not touched from here on.
        if (object->predefined() && place->predefined) place->predefined(object);
        // The forwarder is read through its pointer at each click, so a function assigned after
        // the menu was built is still used.
        if (place->forwarder && *place->forwarder) (*place->forwarder)(object->id());
    }

    void on_text_changed(const menu::Object& changed) override {
        if (label) {
            gtk_label_set_text_with_mnemonic(GTK_LABEL(label),
                                             menu::to_mnemonic(changed.text()).c_str());
        }
    }

    void on_enabled_changed(const menu::Object&) override {
        if (item) apply_sensitivity();
    }

    void on_checked_changed(const menu::Object& changed) override {
        if (!item || !GTK_IS_CHECK_MENU_ITEM(item.get())) return;
        auto* check = GTK_CHECK_MENU_ITEM(item.get());
        // After a click the mark already agrees with the object, so the notice that follows from
        // set_checked ends here instead of going round again.
        if (gtk_check_menu_item_get_active(check) == changed.checked()) return;
        // Setting the mark emits "activate", which is no click of the user.
        updating = true;
        gtk_check_menu_item_set_active(check, changed.checked());
        updating = false;
    }

    void on_accelerator_changed(const menu::Object&) override { apply_accelerator(); }

    void on_icon_changed(const menu::Object&) override { apply_icon(); }

    void on_child_inserted(const menu::Object& parent, std::size_t position) override {
        // Nodes without a menu of their own and nodes at the depth limit ignore new children.
        if (!shell || depth >= max_realised_depth) return;
        auto child = realise(parent.children()[position], place, depth + 1);
        gtk_menu_shell_insert(GTK_MENU_SHELL(shell.get()), child->item.get(),
                              static_cast<gint>(position));
        // An empty icon slot stays hidden, because build_with_icon_slot exempts it from show_all.
        gtk_widget_show_all(child->item.get());
        children.insert(children.begin() + static_cast<std::ptrdiff_t>(position), std::move(child));
    }

    void on_child_removed(const menu::Object&, std::size_t position) override {
        // Nodes that ignored their children have an empty vector and leave here, so shell is set
        // in the lines below.
        if (position >= children.size()) return;
        // The widget leaves its menu while the node still holds a reference to it; erasing the
        // node then releases that reference.
        gtk_container_remove(GTK_CONTAINER(shell.get()), children[position]->item.get());
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(position));
    }

    menu::ObjectRef object;
    // Borrowed from the MenuRealisation and shared by all nodes of its tree.
    const MenuPlace* place;
    std::size_t depth;
    ObjectPtr<GtkWidget> item;      // the entry in its parent (absent for the root)
    ObjectPtr<GtkWidget> shell;     // GtkMenuBar / GtkMenu holding the children
    GtkWidget* label = nullptr;     // owned by `item`
    GtkWidget* image = nullptr;     // owned by `item`; submenus and icon items only
    guint accel_key = 0;
    GdkModifierType accel_mods = static_cast<GdkModifierType>(0);
    bool updating = false;
    std::vector<std::unique_ptr<Node>> children;
};

// The nodes keep the address of m_place, so a realisation must not be moved. The root has depth 0
// and only a shell; its children are realised at depth 1.
MenuRealisation::MenuRealisation(menu::ObjectRef menu, MenuPlace place, bool as_menu_bar)
    : m_place(std::move(place)),
      m_root(std::make_unique<Node>(std::move(menu), &m_place, 0)),
      m_menu_bar(as_menu_bar) {
    m_root->shell = ObjectPtr<GtkWidget>::ref(as_menu_bar ? gtk_menu_bar_new() : gtk_menu_new());
    m_root->add_children();
}

MenuRealisation::~MenuRealisation() {
    // This extra reference keeps the menu widget alive past the nodes, so it can be destroyed once
    // none of them is listening.
    const ObjectPtr<GtkWidget> root = m_root->shell;
    m_root.reset();
    // A context menu lives in a popup window of its own, which holds it
    // until it is destroyed; a menu bar goes with its last reference.
    if (!m_menu_bar && root) gtk_widget_destroy(root.get());
}

GtkWidget* MenuRealisation::widget() const { return m_root->shell.get(); }

const menu::ObjectRef& MenuRealisation::menu() const { return m_root->object; }

WindowMenuBar::WindowMenuBar(GtkWindow* window, GtkBox* box, menu::ObjectRef menu,
                             const MenuForwarder* forwarder, PredefinedAction predefined,
                             bool app_wide)
    : m_window(ObjectPtr<GtkWindow>::ref(window)),
      m_accel_group(gtk_accel_group_new()),
      m_app_wide(app_wide) {
    // The group has to exist before the realisation is built, since each item adds its key to it
    // while being created.
    gtk_window_add_accel_group(window, m_accel_group.get());
    m_realisation = std::make_unique<MenuRealisation>(
        std::move(menu), MenuPlace{forwarder, std::move(predefined), m_accel_group.get()}, true);
    GtkWidget* bar = m_realisation->widget();
    gtk_box_pack_start(box, bar, FALSE, FALSE, 0);
    // The menu bar is always the topmost child of the box.
    gtk_box_reorder_child(box, bar, 0);
    gtk_widget_show_all(bar);
}

WindowMenuBar::~WindowMenuBar() {
    GtkWidget* bar = m_realisation->widget();
    // The bar has no parent any more when the window was destroyed first. The reference in
    // m_window keeps the window object itself valid until this destructor is done.
    if (GtkWidget* parent = gtk_widget_get_parent(bar)) {
        gtk_container_remove(GTK_CONTAINER(parent), bar);
    }
    // The items give their accelerators back to the group before it goes.
    m_realisation.reset();
    // A destroyed window has already let go of its accelerator groups.
    GSList* groups = gtk_accel_groups_from_object(G_OBJECT(m_window.get()));
    // The list belongs to the window object and is not freed here.
    if (g_slist_find(groups, m_accel_group.get())) {
        gtk_window_remove_accel_group(m_window.get(), m_accel_group.get());
    }
}

MenuPopup::MenuPopup(GtkWindow* window, menu::ObjectRef menu, MenuPlace place,
                     std::optional<GdkRectangle> at, std::function<void()> on_closed)
    : m_window(ObjectPtr<GtkWindow>::ref(window)),
      m_realisation(std::move(menu), std::move(place), false),
      m_on_closed(std::move(on_closed)) {
    GtkMenu* popup = GTK_MENU(m_realisation.widget());
    gtk_menu_attach_to_widget(popup, GTK_WIDGET(window), nullptr);
    // The handler carries this object's address, so a MenuPopup must stay in place until its
    // destructor disconnects it.
    g_signal_connect(popup, "deactivate", G_CALLBACK(guarded<&MenuPopup::on_deactivate>), this);
    gtk_widget_show_all(GTK_WIDGET(popup));
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    // If neither a rectangle nor a pointer position is available, the menu opens at the window's
    // top left corner.
    GdkRectangle rect{0, 0, 1, 1};
    if (at) {
        rect = *at;
    } else if (surface) {
        // At the pointer: the popup has no triggering event to take it from.
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(surface));
        if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
            gdk_window_get_device_position(surface, pointer, &rect.x, &rect.y, nullptr);
        }
    }
    // A window that is not realised has no surface to place the menu on, so the menu is built but
    // not opened.
    if (surface) {
        // Both anchors are the top left corner: for a rectangle at 40, 30 the menu's corner goes
        // to 40, 30 in the window, unless GTK shifts it to fit the screen.
        gtk_menu_popup_at_rect(popup, surface, &rect, GDK_GRAVITY_NORTH_WEST,
                               GDK_GRAVITY_NORTH_WEST, nullptr);
    }
}

// Disconnecting comes before the realisation is destroyed, because taking down an open menu can
// emit "deactivate" and would call into a popup that is half gone.
MenuPopup::~MenuPopup() { g_signal_handlers_disconnect_by_data(m_realisation.widget(), this); }

void MenuPopup::on_deactivate(GtkMenuShell*, gpointer self) {
    auto* popup = static_cast<MenuPopup*>(self);
    // GTK deactivates a menu before it activates the chosen item, so a callback that destroyed the
    // popup right here would lose the click.
    if (popup->m_on_closed) popup->m_on_closed();
}

}  // namespace halvenor::shell
