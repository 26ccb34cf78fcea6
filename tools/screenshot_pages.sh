#!/bin/sh
# Takes resources/upgrade_page.png and resources/rs485_page.png: the station
# under a virtual X server with its internal server on and two simulated
# terminals. On the "Upgrade" page an image is uploaded to the second
# terminal and the upgrade started; the picture shows the terminal back with
# its new version running. On the "RS485 test" page a message goes out and
# its echo comes back.
#   sh tools/screenshot_pages.sh [build folder]     (default: build)
# Needs kovrin_server and kovrin_sim built in that folder, and xvfb-run,
# xdotool and ImageMagick's import (tools/install-deps.sh).
set -eu
cd "$(dirname "$0")/.."
build="${1:-build}"
for program in kovrin_server kovrin_sim; do
    if [ ! -x "$build/$program" ]; then
        echo "$build/$program is missing: build it first" >&2
        exit 1
    fi
done
resources="$(pwd)/resources"
bin="$(cd "$build" && pwd)"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
port=31245
printf '[GpsServer]\nUseInternalServer=1\nInternalServPort=%s\n[MainFrame]\nw=1000\nh=640\n' \
    "$port" >"$home/.kovrin_server"

# A 4 KiB image of version 1.2.4 built 2026-12-01 00:00:00 UTC; its last 128
# bytes are the trailer.
{
    head -c 3968 /dev/urandom
    printf '\174\000\000\000\000\016\016\153Build host OS: Linux'
    head -c 100 /dev/zero
} >"$home/firmware.bin"

export KOVRIN_SIM_PASS="shot$$"
HOME="$home" "$bin/kovrin_sim" --port "$port" --count 2 --first-serial 4201 --provision \
    >/dev/null

cat >"$home/run.sh" <<SCRIPT
set -eu
export HOME="$home"
cd "$home"
# Waits (at most 20 s) until the simulator has reported the text n times.
wait_sim() {
    i=0
    while [ "\$(grep -c "\$1" sim.out || true)" -lt "\$2" ] && [ \$i -lt 200 ]; do
        sleep 0.1
        i=\$((i + 1))
    done
}
"$bin/kovrin_server" >/dev/null 2>&1 &
station=\$!
window=""
i=0
while [ -z "\$window" ] && [ \$i -lt 200 ]; do
    window=\$(xdotool search --onlyvisible --name '^Kovrin Server\$' 2>/dev/null | head -n 1 || true)
    sleep 0.1
    i=\$((i + 1))
done
"$bin/kovrin_sim" --port $port --count 2 --first-serial 4201 --rate 1 --duration 120 \
    --no-progress >sim.out 2>&1 &
sim=\$!
wait_sim ': logged in' 2
geometry=\$(xdotool getwindowgeometry --shell "\$window")
eval "\$geometry"
click() {
    xdotool mousemove \$((X + \$1)) \$((Y + \$2)) click 1
    sleep 0.5
}
# The second terminal, then "Firmware &upgrade" from the View menu.
click 60 141
xdotool key alt+v
sleep 0.3
xdotool key u
sleep 1
# Open the image in the file dialog, upload it and wait for the terminal
# to report it complete.
click 947 184
sleep 1
# The dialog opens in the working folder with "firmware.bin" chosen.
xdotool key Return
sleep 1
click 625 290
wait_sim 'firmware image complete' 1
sleep 0.5
# "Upgrade!": the terminal rewrites its flash, restarts and logs in again.
click 316 290
wait_sim ': logged in' 3
sleep 1.5
import -window "\$window" "$resources/upgrade_page.png"
# "RS485 test" from the View menu; a message out and its echo back.
xdotool key alt+v
sleep 0.3
xdotool key Down Return
sleep 1
# "Read settings", then two messages.
click 808 112
for message in "01 03 00 00 00 0a c5 cd" "48 65 6c 6c 6f"; do
    click 600 170
    xdotool type --delay 30 "\$message"
    click 969 227
done
sleep 1
import -window "\$window" "$resources/rs485_page.png"
kill \$sim \$station 2>/dev/null || true
wait \$station 2>/dev/null || true
SCRIPT
xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- sh "$home/run.sh" 2>/dev/null
echo "wrote $resources/upgrade_page.png and $resources/rs485_page.png"
