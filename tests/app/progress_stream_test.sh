#!/usr/bin/env bash
# The progress a whole run reports over --json, from every form a player can be found in:
#   progress_stream_test.sh RKUPDATER RKSIM
# Each run's progress only grows, never passes its total, reaches 100 % only with the final
# status, makes the steps it announced, and moves through the player's long commands and the
# restart after its reset.
set -euo pipefail
up=$(realpath "$1")
sim=$(realpath "$2")
work=/tmp/rkps$$n$RANDOM
mkdir -m 700 "$work"
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The program's saves and journal: every virtual player has the same serial, so a folder shared
# with other tests would hand one test's unfinished run to another.
export XDG_DATA_HOME=$work/data
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM LANGUAGE LC_ALL LC_MESSAGES
export LANG=C.UTF-8
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# name and rksim create options
forms=(
    "hostlink|--form hostlink"
    "limited|--form limited"
    "updater|--form updater"
    "mtp|--form mtp"
    "recovery|--form recovery"
    "hid|--form recovery --recovery hid"
    "fat32|--capacity-mib 512 --fat32"
    "protocol6|--protocol 6.0"
)
for entry in "${forms[@]}"; do
    name=${entry%%|*}
    read -r -a options <<<"${entry#*|}"
    "$sim" create "$work/$name" "${options[@]}" >/dev/null
    rc=0
    (cd "$work" && "$up" --sim "$work/$name" --json /autoall >"$work/$name.json" 2>&1 </dev/null) ||
        rc=$?
    [ "$rc" -eq 0 ] || { cat "$work/$name.json" >&2; fail "$name: exited $rc"; }
    # One line per event; the fields of our own progress objects, in their order.
    awk -v form="$name" '
        function field(key,   m) {
            if (match($0, "\"" key "\":[0-9]+")) {
                m = substr($0, RSTART, RLENGTH); sub(/.*:/, "", m); return m + 0
            }
            return -1
        }
        function bad(why) { printf "FAIL: %s: line %d: %s: %s\n", form, NR, why, $0; failed = 1; exit 1 }
        /"event":"status"/ {
            final = ($0 ~ /"text":"(Complete|Error)"/)
            if (final) {
                finals++
                # The plan counted the run right: every announced step came, and no more.
                if (done != total) bad("the run made " done " of the " total " steps it announced")
            }
        }
        /"event":"progress"/ {
            pos = field("position"); scale = field("scale"); done = field("done"); total = field("total")
            if (pos < 0 || scale <= 0) bad("no position")
            if (pos < last) bad("went back from " last)
            if (pos > scale) bad("past the scale")
            if (done > total) bad("steps past the total")
            if (pos == scale && !final) bad("full before the final status")
            if (pos == scale) fulls++
            if ($0 ~ /"wait":"restart"/) { if (pos > lastRestart) restartMoves++; lastRestart = pos }
            if ($0 ~ /"wait":"device"/) { if (pos > lastDevice) deviceMoves++; lastDevice = pos }
            last = pos; lines++
        }
        END {
            if (failed) exit 1
            if (finals != 1) { printf "FAIL: %s: %d final statuses\n", form, finals; exit 1 }
            if (fulls != 1 || last != scale) { printf "FAIL: %s: ends at %d of %d\n", form, last, scale; exit 1 }
            # The wait for the restart ends once the player is back (a virtual player: about 2 s,
            # in 100 ms slices), the stores initialise for seconds: both move.
            if (restartMoves < 10) { printf "FAIL: %s: restart moved %d times\n", form, restartMoves; exit 1 }
            if (deviceMoves < 5) { printf "FAIL: %s: store initialisation moved %d times\n", form, deviceMoves; exit 1 }
            printf "%s: %d progress lines, monotonic, full only at the end\n", form, lines
        }' "$work/$name.json" || { grep -v '"bytes"' "$work/$name.json" | tail -20 >&2; exit 1; }
done
echo PASS
