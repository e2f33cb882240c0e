#include "shell/menu_bar.hpp"

namespace halvenor::shell {
namespace {

// Pulls the label back over the empty image slot of an item without an icon.
constexpr const char* no_icon_css = "box { margin-left: -22px; }";
constexpr int submenu_box_spacing = 6;

}  // namespace

struct MenuRealisation::Node final : menu::Observer {
    Node(menu::ObjectRef realised, const MenuForwarder* forward) : object(std::move(realised)),
                                                                   forwarder(forward) {
        object->add_observer(this);
    }

    ~Node() override {
        object->remove_observer(this);
        if (item) g_signal_handlers_disconnect_by_data(item.get(), this);
        children.clear();
    }

    // Builds the GTK widgets of a child object.
    static std::unique_ptr<Node> realise(const menu::ObjectRef& object,
                                         const MenuForwarder* forwarder) {
        auto node = std::make_unique<Node>(object, forwarder);
        const std::string text = menu::to_mnemonic(object->text());
        if (object->kind() == menu::Kind::submenu) {
            GtkWidget* item = gtk_menu_item_new();
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, submenu_box_spacing);
            GtkWidget* image = gtk_image_new();
            GtkWidget* label = gtk_accel_label_new(text.c_str());
            gtk_label_set_use_underline(GTK_LABEL(label), TRUE);
            gtk_label_set_xalign(GTK_LABEL(label), 0);
            gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
            gtk_box_pack_end(GTK_BOX(box), label, TRUE, TRUE, 0);
            ObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
            gtk_css_provider_load_from_data(css.get(), no_icon_css, -1, nullptr);
            gtk_style_context_add_provider(gtk_widget_get_style_context(box),
                                           GTK_STYLE_PROVIDER(css.get()),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
            gtk_container_add(GTK_CONTAINER(item), box);
            node->item = ObjectPtr<GtkWidget>::ref(item);
            node->label = label;
            node->shell = ObjectPtr<GtkWidget>::ref(gtk_menu_new());
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), node->shell.get());
            node->add_children();
        } else {
            GtkWidget* item = gtk_menu_item_new_with_mnemonic(text.c_str());
            node->item = ObjectPtr<GtkWidget>::ref(item);
            node->label = gtk_bin_get_child(GTK_BIN(item));
            g_signal_connect(item, "activate", G_CALLBACK(&Node::on_activate), node.get());
        }
        gtk_widget_set_sensitive(node->item.get(), object->enabled());
        return node;
    }

    void add_children() {
        for (std::size_t i = 0; i < object->children().size(); ++i) {
            on_child_inserted(*object, i);
        }
    }

    static void on_activate(GtkMenuItem*, gpointer self) {
        auto* node = static_cast<Node*>(self);
        if (node->forwarder && *node->forwarder) (*node->forwarder)(node->object->id());
    }

    void on_text_changed(const menu::Object& changed) override {
        if (label) {
            gtk_label_set_text_with_mnemonic(GTK_LABEL(label),
                                             menu::to_mnemonic(changed.text()).c_str());
        }
    }

    void on_enabled_changed(const menu::Object& changed) override {
        if (item) gtk_widget_set_sensitive(item.get(), changed.enabled());
    }

    void on_child_inserted(const menu::Object& parent, std::size_t position) override {
        auto child = realise(parent.children()[position], forwarder);
        gtk_menu_shell_insert(GTK_MENU_SHELL(shell.get()), child->item.get(),
                              static_cast<gint>(position));
        gtk_widget_show_all(child->item.get());
        children.insert(children.begin() + static_cast<std::ptrdiff_t>(position), std::move(child));
    }

    void on_child_removed(const menu::Object&, std::size_t position) override {
        if (position >= children.size()) return;
        gtk_container_remove(GTK_CONTAINER(shell.get()), children[position]->item.get());
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(position));
    }

    menu::ObjectRef object;
    const MenuForwarder* forwarder;
    ObjectPtr<GtkWidget> item;   // the entry in its parent (absent for the root)
    ObjectPtr<GtkWidget> shell;  // GtkMenuBar / GtkMenu holding the children
    GtkWidget* label = nullptr;  // owned by `item`
    std::vector<std::unique_ptr<Node>> children;
};

MenuRealisation::MenuRealisation(menu::ObjectRef menu, const MenuForwarder* forwarder,
                                 bool as_menu_bar)
    : m_root(std::make_unique<Node>(std::move(menu), forwarder)) {
    m_root->shell = ObjectPtr<GtkWidget>::ref(as_menu_bar ? gtk_menu_bar_new() : gtk_menu_new());
    m_root->add_children();
}

MenuRealisation::~MenuRealisation() = default;

GtkWidget* MenuRealisation::widget() const { return m_root->shell.get(); }

const menu::ObjectRef& MenuRealisation::menu() const { return m_root->object; }

WindowMenuBar::WindowMenuBar(GtkWindow* window, GtkBox* box, menu::ObjectRef menu,
                             const MenuForwarder* forwarder, bool app_wide)
    : m_window(ObjectPtr<GtkWindow>::ref(window)),
      m_accel_group(gtk_accel_group_new()),
      m_realisation(std::move(menu), forwarder, true),
      m_app_wide(app_wide) {
    gtk_window_add_accel_group(window, m_accel_group.get());
    GtkWidget* bar = m_realisation.widget();
    gtk_box_pack_start(box, bar, FALSE, FALSE, 0);
    // The menu bar is always the topmost child of the box.
    gtk_box_reorder_child(box, bar, 0);
    gtk_widget_show_all(bar);
}

WindowMenuBar::~WindowMenuBar() {
    GtkWidget* bar = m_realisation.widget();
    if (GtkWidget* parent = gtk_widget_get_parent(bar)) {
        gtk_container_remove(GTK_CONTAINER(parent), bar);
    }
    // A destroyed window has already let go of its accelerator groups.
    GSList* groups = gtk_accel_groups_from_object(G_OBJECT(m_window.get()));
    if (g_slist_find(groups, m_accel_group.get())) {
        gtk_window_remove_accel_group(m_window.get(), m_accel_group.get());
    }
}

}  // namespace halvenor::shell
