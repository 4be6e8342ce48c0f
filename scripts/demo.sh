#!/usr/bin/env bash
# One command: installs what is needed, builds the updater and rksim, makes a factory-fresh
# virtual player and updates it with the terminal front end, at human speed, showing the
# progress line and the result. The player and the log stay in build/demo/.
#   DEMO_OPTIONS="..."   the updater's own options instead of "/autoall"
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
bash scripts/setup.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target rkupdater rksim
demo="$build/demo"
rm -rf "$demo"
mkdir -p "$demo"
"$build/tools/rksim/rksim" create "$demo/player"
# The player's directory goes to --sim, which is taken out of the line before the updater's own
# options are read; the log name is an updater option.
set +e
"$build/app/rkupdater" --console --sim "$demo/player" --realtime ${DEMO_OPTIONS:-/autoall} \
    /log "$demo/updater_log.txt"
status=$?
set -e
echo "exit status: $status (log: $demo/updater_log.txt)"
"$build/tools/rksim/rksim" show "$demo/player"
exit "$status"
