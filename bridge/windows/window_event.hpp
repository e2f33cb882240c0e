#pragma once
// Native window events as the rest of the program sees them. Positions and
// sizes are GTK logical pixels; the event channel converts them with the
// scale factor the event carries.

#include <string>
#include <vector>

namespace halvenor::bridge {

enum class ThemeChoice { light, dark };

enum class DragKind { enter, over, drop, leave };

struct WindowEvent {
    enum class Kind {
        resized,
        moved,
        close_requested,
        destroyed,
        focused,
        scale_factor_changed,
        theme_changed,
        drag_drop,
    };
    Kind kind;
    int x = 0, y = 0;           // moved: position
    int width = 0, height = 0;  // resized, scale change: inner size
    bool focused = false;
    int scale_factor = 1;       // resized, moved, scale change: the window's factor
    ThemeChoice theme = ThemeChoice::light;
    DragKind drag = DragKind::enter;
    std::vector<std::string> paths;  // drag enter and drop
    double drag_x = 0, drag_y = 0;
};

}  // namespace halvenor::bridge
