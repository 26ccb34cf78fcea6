#!/bin/sh
# Takes resources/fleet_page.png and resources/track_page.png: the station
# under a virtual X server with its internal server on, five simulated
# terminals reporting, and map tiles from a tile server on loopback (plain
# squares named by their zoom/column/row, drawn by ImageMagick, so no
# picture depends on the internet or on a tile server's usage policy).
#   sh tools/screenshot_maps.sh [build folder]     (default: build)
# Needs kovrin_server and kovrin_sim built in that folder, and xvfb-run,
# xdotool, socat and ImageMagick (tools/install-deps.sh).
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
port=31246
tile_port=31247
printf '[GpsServer]\nUseInternalServer=1\nInternalServPort=%s\n[MainFrame]\nw=1260\nh=820\n' \
    "$port" >"$home/.kovrin_server"
printf '[Maps]\nTileAttribution=Tiles drawn for this picture\n' >>"$home/.kovrin_server"

# One HTTP request per connection: GET /Z/X/Y.png answered with a tile made
# on first use.
mkdir "$home/tiles"
cat >"$home/tile.sh" <<'TILE'
read -r method path rest
while read -r line; do
    [ -z "$(printf %s "$line" | tr -d '\r')" ] && break
done
IFS=/ read -r z x y <<END
${path#/}
END
y=${y%.png}
case "$method:$z:$x:$y" in
GET:*[!0-9:]* | GET::* | GET:*:: | GET:*::*) ;;
GET:*)
    file="$TILES/$z-$x-$y.png"
    [ -f "$file" ] || convert -size 256x256 xc:'#eef0e6' -fill none -stroke '#c9cfbf' \
        -draw 'rectangle 0,0 255,255' -fill '#9aa38c' -stroke none -pointsize 13 \
        -annotate +8+20 "$z/$x/$y" "$file"
    printf 'HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: %s\r\n' \
        "$(stat -c %s "$file")"
    printf 'Connection: close\r\n\r\n'
    cat "$file"
    exit 0
    ;;
esac
printf 'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n'
TILE

export KOVRIN_SIM_PASS="shot$$"
HOME="$home" "$bin/kovrin_sim" --port "$port" --count 5 --first-serial 4201 --provision \
    >/dev/null

cat >"$home/run.sh" <<SCRIPT
set -eu
export HOME="$home" XDG_CACHE_HOME="$home/cache" TILES="$home/tiles"
export KOVRIN_TILE_SERVER="http://127.0.0.1:$tile_port/{z}/{x}/{y}.png"
cd "$home"
socat TCP-LISTEN:$tile_port,bind=127.0.0.1,reuseaddr,fork SYSTEM:"sh $home/tile.sh" &
tiles=\$!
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
"$bin/kovrin_sim" --port $port --count 5 --first-serial 4201 --rate 1 --duration 120 \
    --no-progress >sim.out 2>&1 &
sim=\$!
wait_sim ': logged in' 5
geometry=\$(xdotool getwindowgeometry --shell "\$window")
eval "\$geometry"
click() {
    xdotool mousemove \$((X + \$1)) \$((Y + \$2)) click 1
    sleep 0.5
}
# Twenty seconds of reports, then the "Fleet" page from the View menu with
# every terminal fitted in.
sleep 20
xdotool key alt+v
sleep 0.3
xdotool key f
sleep 2
click 281 111
sleep 6
import -window "\$window" "$resources/fleet_page.png"
# The third terminal of the list, then the "GPS track" page with its
# newest fixes.
click 60 201
click 301 81
sleep 3
# "Fit track", time for the tiles of the new view, and "Fit track" again
# for the fixes stored meanwhile.
click 990 111
sleep 6
click 990 111
sleep 1
import -window "\$window" "$resources/track_page.png"
kill \$sim \$station \$tiles 2>/dev/null || true
wait \$tiles 2>/dev/null || true
wait \$station 2>/dev/null || true
SCRIPT
xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- sh "$home/run.sh" 2>/dev/null
echo "wrote $resources/fleet_page.png and $resources/track_page.png"
