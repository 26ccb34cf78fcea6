#!/bin/sh
# Installs every Debian package the station, its tools and its tests need.
# Safe to run again: packages already present are left as they are.
set -eu

PACKAGES="build-essential cmake ninja-build pkg-config clang libclang-rt-dev \
libwxgtk3.2-dev libglib2.0-dev libosmgpsmap-1.0-dev zlib1g-dev libsqlite3-dev liblzf-dev libsecret-1-dev libgtest-dev \
libssl-dev libpq-dev postgresql sqlite3 xvfb xauth xdotool openbox trayer socat dbus-x11 gnome-keyring \
imagemagick x11-apps gpsbabel"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi

missing=""
for pkg in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $pkg"
    fi
done

if [ -n "$missing" ]; then
    echo "Installing:$missing"
    $SUDO apt-get update -q
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $missing
fi
