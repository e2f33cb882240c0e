#pragma once
// What predefined menu items do in the window that shows them, and the
// pictures that menus and the About dialog show.

#include <gtk/gtk.h>

#include "bridge/menus/menu_model.hpp"
#include "bridge/resources/image.hpp"
#include "shell/gobject.hpp"
#include "shell/types.hpp"

namespace halvenor::shell {

class Runtime;

// False for the items that have nothing to act on here (other
// applications' windows, a services menu): they are shown greyed out.
bool has_action(bridge::menu::Predefined item);

// Runs the item's action for the window with this id, on the main thread:
// the editing items act on the window's web view, Close Window takes the
// window's close path (a close-requested listener can still hold it), Quit
// closes every window so the process leaves through its normal exit, About
// shows a dialog with the item's about record. Nothing happens when the
// window has gone.
void run_predefined_action(Runtime& runtime, WindowId window, const bridge::menu::Object& item);

// The image as a pixbuf no larger than `max_side` on either side (scaled
// down keeping its proportions); empty for an image GdkPixbuf cannot hold.
ObjectPtr<GdkPixbuf> image_pixbuf(const bridge::Image& image, int max_side);

}  // namespace halvenor::shell
