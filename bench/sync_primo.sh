#!/bin/sh
# Builds the first-sync benchmark and the sync engine's local tests without sanitizers, runs the
# benchmark (1,000, 10,000 and 100,000 small files against one `curl -K` run, both over TLS), then the crash test
# of the state saves on a first sync of 10,000 files, killed after a random download.
#   bench/sync_primo.sh [BUILD_DIR] [SIZES]        SIZES: e.g. "1000 10000 100000" (the default)
set -eu
sorgente=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$sorgente/build/bench-rel"}
misure=${2:-"1000 10000 100000"}
cmake -S "$sorgente" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOM_SANITIZE=OFF >/dev/null
cmake --build "$build" --parallel 3 --target bench_sync_primo test_sync_locale
esito=0
# shellcheck disable=SC2086
"$build/bench/bench_sync_primo" $misure || esito=1
OM_PRIMO_GIRO_FILE=10000 QT_QPA_PLATFORM=offscreen "$build/tests/test_sync_locale" arrestoNelPrimoGiro || esito=1
exit $esito
