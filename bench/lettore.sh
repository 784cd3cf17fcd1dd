#!/bin/sh
# Builds the PDF view's benchmark without sanitizers and runs it: time to the first page of a
# 3,000-page PDF and time to search it, against pdftotext on the same file in the same run.
#   bench/lettore.sh [BUILD_DIR] [arguments of bench_lettore...]
set -eu
sorgente=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$sorgente/build/bench-rel"}
[ $# -gt 0 ] && shift
cmake -S "$sorgente" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOM_SANITIZE=OFF >/dev/null
cmake --build "$build" --parallel 3 --target bench_lettore
exec "$build/bench/bench_lettore" "$@"
