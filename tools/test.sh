#!/bin/sh
# Installs what the tests need, then builds and runs the whole suite:
#   1. a normal build with warnings as errors, every test under a virtual X server;
#   2. the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the protocol, store, server, hub and proxylink tests built with ThreadSanitizer;
#   4. each fuzz target for a bounded time, under the sanitizers.
# --quick runs step 1 only. KOVRIN_FUZZ_SECONDS sets the time per fuzz target.
set -eu
cd "$(dirname "$0")/.."
quick=0
[ "${1:-}" = "--quick" ] && quick=1
fuzz_seconds="${KOVRIN_FUZZ_SECONDS:-60}"
jobs=$(nproc)

sh tools/install-deps.sh

run_suite() {
    dir="$1"
    shift
    cmake -S . -B "$dir" -G Ninja -DKOVRIN_WERROR=ON "$@" >/dev/null
    cmake --build "$dir"
    # Window tests need a display and a session bus; each suite gets its own.
    # -noreset: the X server must not reset between two test processes, when
    # a test connecting at that moment would find no display.
    xvfb-run -a -s "-noreset -screen 0 1280x1024x24" dbus-run-session -- \
        ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

echo "== build and test =="
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
[ "$quick" = 1 ] && exit 0

echo "== build and test with AddressSanitizer + UndefinedBehaviorSanitizer =="
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DKOVRIN_SANITIZE=ON

echo "== protocol, store, server, hub and proxylink tests with ThreadSanitizer =="
# The suites of the code that runs threads without a window.
tsan_start=$(date +%s)
cmake -S . -B build-tsan -G Ninja -DKOVRIN_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKOVRIN_TSAN=ON >/dev/null
cmake --build build-tsan --target protocol_tests store_tests server_tests hub_tests proxylink_tests
for suite in protocol store server hub proxylink; do
    (cd "build-tsan/tests/$suite" &&
        TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "./${suite}_tests" --gtest_brief=1)
done
echo "ThreadSanitizer step: $(($(date +%s) - tsan_start)) s"

echo "== fuzz for ${fuzz_seconds}s per target =="
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DKOVRIN_SANITIZE=ON -DKOVRIN_FUZZ=ON -DKOVRIN_TESTS=OFF >/dev/null
cmake --build build-fuzz --target fuzz_all
for target in build-fuzz/tests/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    echo "-- $(basename "$target")"
    "$target" -max_total_time="$fuzz_seconds" -max_len=4096 -print_final_stats=1 2>&1 | tail -n 3
done
echo "fuzzing: no crash"
