#!/usr/bin/env bash
# The whole fault matrix: every starting form of the virtual player, every fault kind at a
# spread of positions, each case two rkupdater processes (with the fault, then without it, on
# the same data folder). Builds what it needs, runs the cases in parallel and prints the counts
# (survived, lost, run2-bad) and each distinct loss with a repro line.
#   scripts/fault-matrix.sh [-j N] [--density N] [--form F]... [--case ID]... [--keep] [--list]
#   BUILD_DIR=build (default)
# Exit 0 only when no case lost anything and every second run ended with a good player.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
build=${BUILD_DIR:-build}
if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
fi
cmake --build "$build" --parallel 4 --target rkupdater rksim fault_matrix >/dev/null
exec "$build/tests/app/fault_matrix" --rkupdater "$build/app/rkupdater" \
    --rksim "$build/tools/rksim/rksim" --repro "scripts/fault-matrix.sh" -j 4 "$@"
