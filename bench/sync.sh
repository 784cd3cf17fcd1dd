#!/bin/sh
# Builds the sync engine's benchmarks without sanitizers and runs both: the randomized model on
# 10,000 steps for each seed given (kills of the engine in a process of its own, lost answers and
# the accidents of real computers among them), and the pass with nothing to do over 100,000 files
# in 10,000 folders against `find -printf` on the same tree. Run as root: the model then runs the
# engine as "nobody", so that the permission changes among its accidents bind it.
#   bench/sync.sh [BUILD_DIR] [SEEDS]        SEEDS: one or more, e.g. "1 2 3 4 5 6 7 8 9 10"
set -eu
sorgente=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$sorgente/build/bench-rel"}
semi=${2:-1}
cmake -S "$sorgente" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOM_SANITIZE=OFF >/dev/null
cmake --build "$build" --parallel 2 --target bench_sync_modello bench_sync_vuoto
esito=0
for seme in $semi; do
  "$build/bench/bench_sync_modello" "$seme" 10000 || esito=1
done
"$build/bench/bench_sync_vuoto" 10000 10 || esito=1
exit $esito
