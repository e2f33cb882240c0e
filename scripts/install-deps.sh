#!/usr/bin/env bash
# Installs the Debian packages the client needs to build and run; with
# --demo also what the offline demo needs (Node.js and npm to build the page
# client, Python to serve the demo); with --tests also what the tests need
# (Xvfb, a window manager, D-Bus, X tools, WebDriver with selenium, the Debian
# package checks, clang with its libFuzzer runtime for the fuzz targets, and
# the --demo set).
set -euo pipefail

mode="${1:-}"
case "$mode" in
    "" | --demo | --tests) ;;
    *) echo "usage: $0 [--demo | --tests]" >&2; exit 2 ;;
esac

packages=(build-essential cmake pkg-config libwebkit2gtk-4.1-dev libgtk-3-dev libdbus-1-dev
          nlohmann-json3-dev)
if [[ "$mode" == --demo || "$mode" == --tests ]]; then
    packages+=(python3)
    # Node.js and npm, only where they are missing: a machine whose Node.js
    # package bundles npm keeps its own, since Debian's npm conflicts with
    # such a package and asking for it would fail the whole install.
    if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
        packages+=(nodejs npm)
    fi
fi
if [[ "$mode" == --tests ]]; then
    # iproute2 brings up the loopback of each end-to-end module's network
    # namespace; xfonts-base holds the X server's default font; the SVG loader
    # (librsvg2-common) draws the icon theme's symbolic icons; weston runs the
    # Wayland sessions headless, and the accessibility bus (at-spi2-core with
    # its GObject bindings) is how those tests read and press the window.
    packages+=(libgtest-dev xvfb xauth xfonts-base dbus dbus-x11 openbox wmctrl xdotool x11-utils
               x11-apps x11-xserver-utils python3-dbus python3-gi gir1.2-gtk-3.0 librsvg2-common
               webkit2gtk-driver xclip python3-selenium dpkg-dev file desktop-file-utils
               appstream lintian clang libclang-rt-14-dev iproute2
               weston at-spi2-core gir1.2-atspi-2.0)
fi

sudo_cmd=()
if [[ "$(id -u)" != 0 ]]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -o DPkg::Lock::Timeout=600
# Only what the packages depend on: their recommendations would bring in, for
# one, a second browser (selenium recommends Chromium's driver) that nothing
# here uses. What the tests need beyond the dependencies is named above.
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 \
    "${packages[@]}"
