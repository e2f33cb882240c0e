#pragma once
// Plain descriptions that cross into the shell: the attributes of a window and
// its web view, window events, and the one-shot "prevent" answer.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "bridge/windows/window_event.hpp"

namespace halvenor::shell {

using bridge::DragKind;
using bridge::ThemeChoice;
using bridge::WindowEvent;

using WindowId = std::uint64_t;

struct Rgba {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct IconPixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;  // 8-bit RGBA rows, top to bottom
};

// Window attributes derived from a window record; logical pixels.
struct WindowAttributes {
    std::string label;
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<std::pair<double, double>> position;
    bool center = false;
    bool focused = true;
    bool focusable = true;
    bool visible = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool decorations = true;
    bool always_on_bottom = false;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool shadow = true;
    bool transparent = false;
    std::optional<ThemeChoice> theme;
    std::optional<std::string> window_classname;
    std::optional<Rgba> background_color;
    std::optional<std::string> parent;
    IconPixels icon;
};

// Geometry and state kept up to date from GTK's notifications, logical pixels.
struct WindowGeometry {
    int inner_x = 0, inner_y = 0;
    int inner_width = 0, inner_height = 0;
    int outer_x = 0, outer_y = 0;
    int outer_width = 0, outer_height = 0;
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool always_on_top = false;
};

// The one-shot answer channel handed to receivers of a close or exit request:
// any receiver may answer "prevent".
class PreventSender {
public:
    PreventSender() : m_prevented(std::make_shared<std::atomic<bool>>(false)) {}
    void prevent() const { m_prevented->store(true); }
    bool prevented() const { return m_prevented->load(); }

private:
    std::shared_ptr<std::atomic<bool>> m_prevented;
};

using WindowListener = std::function<void(const WindowEvent&, const PreventSender&)>;

}  // namespace halvenor::shell
