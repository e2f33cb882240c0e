/*
 * Carries out predefined menu items on a window and converts images to pixbufs. An action starts
 * from a window id, which is looked up afresh so that a closed window is simply skipped. Editing
 * items are tried first and go to a web view; the rest go through a switch that acts on one window
 * or on all of them. The pixbuf conversion serves the About logo here and the icon slots of the
 * menus.
 */
#include "shell/menu_actions.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/runtime.hpp"
#include "shell/webview.hpp"
#include "shell/window.hpp"

namespace halvenor::shell {
namespace {

using bridge::menu::AboutMetadata;
using bridge::menu::Predefined;

// Pictures larger than this on either side are not shown: GdkPixbuf counts
// in int, and menus and dialogs draw them at a few dozen pixels anyway.
constexpr std::uint32_t max_picture_side = 8192;
constexpr int about_logo_side = 128;
constexpr const char* credits_heading = "Credits";

// Null means that the item is no editing item, which sends run_predefined_action on to its switch.
const char* editing_command(Predefined item) {
    switch (item) {
        case Predefined::copy:
            return WEBKIT_EDITING_COMMAND_COPY;
        case Predefined::cut:
            return WEBKIT_EDITING_COMMAND_CUT;
        case Predefined::paste:
            return WEBKIT_EDITING_COMMAND_PASTE;
        case Predefined::select_all:
            return WEBKIT_EDITING_COMMAND_SELECT_ALL;
        case Predefined::undo:
            return WEBKIT_EDITING_COMMAND_UNDO;
        case Predefined::redo:
            return WEBKIT_EDITING_COMMAND_REDO;
        default:
            return nullptr;
    }
}

// The web view the window shows: the one holding the focus, else the first.
WebKitWebView* window_web_view(const Window& window) {
    WebKitWebView* first = nullptr;
    // This is the focus widget inside the window, which GTK remembers even while another window is
    // active.
    GtkWidget* focus = window.gtk_window() ? gtk_window_get_focus(window.gtk_window()) : nullptr;
    for (const auto& webview : window.webviews()) {
        WebKitWebView* view = webview->view();
        if (!view) continue;
        if (GTK_WIDGET(view) == focus) return view;
        if (!first) first = view;
    }
    return first;
}

// A window that is not yet realised has no GdkWindow and counts as not fullscreen, so the toggle
// then asks for fullscreen.
bool is_fullscreen(GtkWindow* window) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    return surface && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

// Without a record the dialog still opens, with GTK's defaults and the window's icon. GTK copies
// the strings it is given, so the dialog may outlive the record.
void show_about(GtkWindow* parent, const AboutMetadata* about) {
    GtkWidget* widget = gtk_about_dialog_new();
    auto* dialog = GTK_ABOUT_DIALOG(widget);
    gtk_window_set_transient_for(GTK_WINDOW(widget), parent);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(widget), TRUE);
    bool has_logo = false;
    if (about) {
        if (about->name) gtk_about_dialog_set_program_name(dialog, about->name->c_str());
        if (about->version || about->short_version) {
            // Version "1.2.0" with short version "1.2" shows as "1.2.0 (1.2)"; equal texts show
            // once, and a lone short version stands by itself.
            std::string version = about->version ? *about->version : *about->short_version;
            if (about->version && about->short_version && *about->short_version != version) {
                version += " (" + *about->short_version + ")";
            }
            gtk_about_dialog_set_version(dialog, version.c_str());
        }
        if (about->authors && !about->authors->empty()) {
            std::vector<const char*> authors;
            for (const std::string& author : *about->authors) authors.push_back(author.c_str());
            // GTK reads the array up to a null pointer.
            authors.push_back(nullptr);
            gtk_about_dialog_set_authors(dialog, authors.data());
        }
        if (about->comments) gtk_about_dialog_set_comments(dialog, about->comments->c_str());
        if (about->copyright) gtk_about_dialog_set_copyright(dialog, about->copyright->c_str());
        if (about->license) {
            gtk_about_dialog_set_license(dialog, about->license->c_str());
            gtk_about_dialog_set_wrap_license(dialog, TRUE);
        }
        if (about->website) gtk_about_dialog_set_website(dialog, about->website->c_str());
        if (about->website_label) {
            gtk_about_dialog_set_website_label(dialog, about->website_label->c_str());
        }
        if (about->credits && !about->credits->empty()) {
            // One person or group per line.
            const StrvPtr lines(g_strsplit(about->credits->c_str(), "\n", -1));
            // An empty line in the credits stays as an empty entry.
            gtk_about_dialog_add_credit_section(dialog, credits_heading,
                                                const_cast<const gchar**>(lines.get()));
        }
        if (about->icon) {
            // A picture that cannot be converted gives an empty pointer and leaves has_logo false,
            // so the window's icon steps in below.
            if (ObjectPtr<GdkPixbuf> logo = image_pixbuf(*about->icon, about_logo_side)) {
                gtk_about_dialog_set_logo(dialog, logo.get());
                has_logo = true;
            }
        }
    }
    // Without a picture of its own the dialog shows the window's icon.
    if (!has_logo) {
        if (GdkPixbuf* icon = gtk_window_get_icon(parent)) gtk_about_dialog_set_logo(dialog, icon);
    }
    // The dialog is not run modally: this function returns at once, and the dialog destroys itself
    // when a button or the window's close control sends a response.
    g_signal_connect(widget, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(widget);
}

}  // namespace

// The menu bar greys items out by this answer. The two items named here have no case in
// run_predefined_action, so a new action needs a change in both places.
bool has_action(Predefined item) {
    return item != Predefined::hide_others && item != Predefined::services;
}

void run_predefined_action(Runtime& runtime, WindowId id, const bridge::menu::Object& item) {
    const auto predefined = item.predefined();
    if (!predefined) return;
    Window* window = runtime.find_window(id);
    if (!window || !window->gtk_window()) return;
    GtkWindow* gtk_window = window->gtk_window();
    if (const char* command = editing_command(*predefined)) {
        if (WebKitWebView* view = window_web_view(*window)) {
            webkit_web_view_execute_editing_command(view, command);
        }
        // An editing item ends here even when the window has no web view.
        return;
    }
    switch (*predefined) {
        case Predefined::minimize:
            gtk_window_iconify(gtk_window);
            break;
        case Predefined::maximize:
            if (gtk_window_is_maximized(gtk_window)) {
                gtk_window_unmaximize(gtk_window);
            } else {
                gtk_window_maximize(gtk_window);
            }
            break;
        case Predefined::fullscreen:
            if (is_fullscreen(gtk_window)) {
                gtk_window_unfullscreen(gtk_window);
            } else {
                gtk_window_fullscreen(gtk_window);
            }
            break;
        case Predefined::hide:
            // The application's windows go to the task bar, where the user
            // finds them again; hiding them outright would leave no way back.
            for (Window* each : runtime.windows()) {
                if (each->gtk_window()) gtk_window_iconify(each->gtk_window());
            }
            break;
        case Predefined::show_all:
        case Predefined::bring_all_to_front:
            for (Window* each : runtime.windows()) {
                if (!each->gtk_window()) continue;
                gtk_window_deiconify(each->gtk_window());
                gtk_window_present(each->gtk_window());
            }
            break;
        case Predefined::close_window:
            runtime.request_close(id);
            break;
        case Predefined::quit:
            for (Window* each : runtime.windows()) each->close();
            break;
        case Predefined::about:
            show_about(gtk_window, item.about());
            break;
        default:
            break;
    }
}

ObjectPtr<GdkPixbuf> image_pixbuf(const bridge::Image& image, int max_side) {
    const std::uint32_t width = image.width(), height = image.height();
    // GdkPixbuf needs sides of at least one pixel. The upper limit also keeps the row length in
    // int: 8192 * 4 = 32768 bytes.
    if (width == 0 || height == 0 || width > max_picture_side || height > max_picture_side) {
        return {};
    }
    // The pixels are copied, so the pixbuf does not depend on the image's lifetime. Rows are
    // packed without padding, so rgba() must hold width * height * 4 bytes.
    const BytesPtr bytes(g_bytes_new(image.rgba().data(), image.rgba().size()));
    ObjectPtr<GdkPixbuf> full(
        gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                  static_cast<int>(height), static_cast<int>(width * 4)));
    const auto limit = static_cast<std::uint32_t>(std::max(max_side, 1));
    // Small pictures are returned as they are, never enlarged.
    if (width <= limit && height <= limit) return full;
    // The longer side is brought to the limit. For 1024 x 4 and a limit of 16 the scale is 1/64:
    // the width becomes 16, and the height, 0.0625 cut to 0, is raised to 1 because a pixbuf
    // cannot have an empty side.
    const double scale = static_cast<double>(limit) / std::max(width, height);
    const int scaled_width = std::max(1, static_cast<int>(width * scale));
    const int scaled_height = std::max(1, static_cast<int>(height * scale));
    return ObjectPtr<GdkPixbuf>(
        gdk_pixbuf_scale_simple(full.get(), scaled_width, scaled_height, GDK_INTERP_BILINEAR));
}

}  // namespace halvenor::shell
