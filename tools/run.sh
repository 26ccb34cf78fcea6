#!/bin/sh
# Installs what the station needs, builds it and starts it.
set -eu
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOVRIN_TESTS=OFF >/dev/null
cmake --build build
exec ./build/kovrin_server "$@"
