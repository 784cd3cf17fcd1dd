#!/bin/sh
# Builds the office reader's benchmark without sanitizers and runs it: a 200,000 x 20 spreadsheet
# against `unzip -p` of its sheet part, and two archives of about 1 MiB that inflate to 1 GiB.
#   bench/office.sh [BUILD_DIR] [arguments of bench_office...]
set -eu
sorgente=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$sorgente/build/bench-rel"}
[ $# -gt 0 ] && shift
cmake -S "$sorgente" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOM_SANITIZE=OFF >/dev/null
cmake --build "$build" --parallel 3 --target bench_office
exec "$build/bench/bench_office" "$@"
