#!/bin/sh
# Builds the sync engine's memory benchmark without sanitizers and runs it on 100,000 and 300,000
# synced files, each size in a run of its own: the engine's peak resident memory per file, and its
# pass with nothing to do against `find -printf` on the same tree.
#   bench/sync_memoria.sh [BUILD_DIR] [SIZES]        SIZES: e.g. "100000 300000"
set -eu
sorgente=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$sorgente/build/bench-rel"}
quanti=${2:-"100000 300000"}
cmake -S "$sorgente" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOM_SANITIZE=OFF >/dev/null
cmake --build "$build" --parallel 2 --target bench_sync_memoria
esito=0
for n in $quanti; do
  "$build/bench/bench_sync_memoria" "$n" || esito=1
done
exit $esito
