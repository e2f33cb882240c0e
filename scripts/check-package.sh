#!/usr/bin/env bash
# Checks a Debian package of the client: its desktop entry
# (desktop-file-validate), its AppStream metainfo (appstreamcli) and the
# package as a whole (lintian). Any error or warning fails the check.
#
#   scripts/check-package.sh PACKAGE.deb
set -euo pipefail

if [[ $# -ne 1 || ! -f "$1" ]]; then
    echo "usage: $0 PACKAGE.deb" >&2
    exit 2
fi
package="$1"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$package" "$root"

echo "desktop-file-validate:"
desktop="$root/usr/share/applications/com.halvenor.mobility.desktop"
report="$(desktop-file-validate "$desktop" 2>&1)" || { echo "$report"; exit 1; }
# It exits 0 on warnings and hints; a check that passes prints nothing.
if [[ -n "$report" ]]; then echo "$report"; exit 1; fi
echo "  no findings"

echo "appstreamcli validate:"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.halvenor.mobility.metainfo.xml"

echo "lintian:"
lintian --fail-on error,warning --display-info "$package"
echo "  passed"
