#pragma once
// Plain records of a window, a monitor and a web view as the shell reads
// them on the event loop and the window queries report them. Geometry is in
// GTK's logical pixels with the scale factor that turns it into physical ones.

#include <optional>
#include <string>

#include "bridge/windows/window_event.hpp"

namespace halvenor::bridge {

struct Rect {
    int x = 0, y = 0;
    int width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

// One window at the moment it was read.
struct WindowState {
    Rect inner;  // position and size from the last configure event
    Rect outer;  // the frame extents at that event
    int scale_factor = 1;
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool always_on_top = false;
    bool focused = false;
    bool decorated = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool visible = true;
    bool enabled = true;
    std::string title;
    // A theme the window's record fixes; none means the desktop's.
    std::optional<ThemeChoice> theme;
};

struct MonitorState {
    std::optional<std::string> name;  // the model name, when GDK has one
    Rect geometry;
    Rect work_area;
    int scale_factor = 1;
};

// A web view's place in its window.
struct WebviewState {
    Rect bounds;
    int scale_factor = 1;  // its window's
};

// Where the pointer is, already in physical pixels.
struct PointerPosition {
    double x = 0;
    double y = 0;
};

}  // namespace halvenor::bridge
