#!/bin/sh
# Takes resources/screenshot.png: the station's main window under a virtual X
# server, with its internal server on and a few simulated terminals logged in;
# then resources/settings.png: the Settings page of the chosen terminal.
#   sh tools/screenshot.sh [build folder]     (default: build)
# Needs kovrin_server, kovrin_sim and kovrin_terminals built in that folder,
# and xvfb-run, xdotool, sqlite3 and ImageMagick's import (tools/install-deps.sh).
set -eu
cd "$(dirname "$0")/.."
build="${1:-build}"
for program in kovrin_server kovrin_sim kovrin_terminals; do
    if [ ! -x "$build/$program" ]; then
        echo "$build/$program is missing: build it first" >&2
        exit 1
    fi
done
out="$(pwd)/resources/screenshot.png"
settings="$(pwd)/resources/settings.png"
bin="$(cd "$build" && pwd)"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
port=31244
printf '[GpsServer]\nUseInternalServer=1\nInternalServPort=%s\n[MainFrame]\nw=1000\nh=640\n' \
    "$port" >"$home/.kovrin_server"

# The terminals' pass phrase is handed over in the environment, never on a
# command line; it exists only for this run.
export KOVRIN_SIM_PASS="shot$$"
HOME="$home" "$bin/kovrin_sim" --port "$port" --count 5 --first-serial 4101 --provision \
    >/dev/null

cat >"$home/run.sh" <<SCRIPT
set -eu
export HOME="$home"
cd "$home"
"$bin/kovrin_server" >/dev/null 2>&1 &
station=\$!
# Wait (at most 20 s) for the window, then for the five terminals' logins.
window=""
i=0
while [ -z "\$window" ] && [ \$i -lt 200 ]; do
    window=\$(xdotool search --onlyvisible --name '^Kovrin Server\$' 2>/dev/null | head -n 1 || true)
    sleep 0.1
    i=\$((i + 1))
done
"$bin/kovrin_sim" --port $port --count 5 --first-serial 4101 --rate 2 --duration 60 \
    --no-progress >sim.out 2>&1 &
sim=\$!
i=0
while [ "\$(grep -c ': logged in' sim.out || true)" -lt 5 ] && [ \$i -lt 200 ]; do
    sleep 0.1
    i=\$((i + 1))
done
# Wait (at most 40 s) for the fix writer to store the first fixes.
i=0
while ! sqlite3 gps.db .tables 2>/dev/null | grep -q gpsfix004102 && [ \$i -lt 400 ]; do
    sleep 0.1
    i=\$((i + 1))
done
# Choose the second terminal as an operator would, then "&Refresh track data"
# from the Terminal menu (its second entry).
geometry=\$(xdotool getwindowgeometry --shell "\$window")
eval "\$geometry"
xdotool mousemove \$((X + 60)) \$((Y + 141)) click 1
sleep 0.5
xdotool key alt+t
sleep 0.5
xdotool key Down Return
sleep 2
import -window "\$window" "$out"
# "Terminal &configuration" from the View menu reads the terminal's settings
# and shows the Settings page.
xdotool key alt+v
sleep 0.5
xdotool key c
sleep 2
import -window "\$window" "$settings"
kill \$sim \$station 2>/dev/null || true
wait \$station 2>/dev/null || true
SCRIPT
xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- sh "$home/run.sh" 2>/dev/null
echo "wrote $out and $settings"
