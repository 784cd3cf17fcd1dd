#!/bin/sh
# Builds the Finder extension's item-map benchmark without sanitizers and runs it: a linked-cloud
# folder of 1,000, 10,000 and 50,000 new entries listed through the extension, time per entry.
#   bench/mappa_finder.sh [BUILD_DIR] [arguments of bench_mappa_finder...]
set -eu
sorgente=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$sorgente/build/bench-rel"}
[ $# -gt 0 ] && shift
cmake -S "$sorgente" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOM_SANITIZE=OFF -DOM_BENCH=ON >/dev/null
cmake --build "$build" --parallel 3 --target bench_mappa_finder
exec "$build/bench/bench_mappa_finder" "$@"
