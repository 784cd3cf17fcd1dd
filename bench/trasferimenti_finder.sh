#!/bin/sh
# Builds the Finder extension's transfer benchmark without sanitizers and runs it on a 1 GiB
# file. The files go to /dev/shm when it is there, so that the disk's write-back does not decide
# the download figures.
#   bench/trasferimenti_finder.sh [BUILD_DIR] [arguments of bench_trasferimenti_finder...]
set -eu
sorgente=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$sorgente/build/bench-rel"}
[ $# -gt 0 ] && shift
cmake -S "$sorgente" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOM_SANITIZE=OFF >/dev/null
cmake --build "$build" --parallel 3 --target bench_trasferimenti_finder
cartella=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && cartella=/dev/shm
exec "$build/bench/bench_trasferimenti_finder" --cartella "$cartella" --mib 1024 "$@"
