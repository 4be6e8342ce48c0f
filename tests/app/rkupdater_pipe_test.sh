#!/usr/bin/env bash
# rkupdater driven as a program drives it: its standard input and output are pipes to this
# script, which waits for each event line before it writes the next input line, and a second
# process (rksim) moves the virtual player's cable meanwhile.
#   rkupdater_pipe_test.sh RKUPDATER RKSIM CASE
# CASE: yes | no | noplayer | autostart | hotplug | midrun
set -euo pipefail
up=$(realpath "$1")
sim=$(realpath "$2")
case_name=$3
work=/tmp/rkpipe$$n$RANDOM
mkdir -m 700 "$work"
export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The program's saves and journal: every virtual player has the same serial, so a folder shared
# with other tests would hand one test's unfinished run to another.
export XDG_DATA_HOME=$work/data
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM LANGUAGE LC_ALL LC_MESSAGES
export LANG=C.UTF-8
pid=
cleanup() {
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/seen" ] && { echo "--- output so far:" >&2; cat "$work/seen" >&2; }
    exit 1
}

# start ARGS...: rkupdater on two pipes, its output also kept in $work/seen.
start() {
    : >"$work/seen"
    coproc UP { exec "$up" "$@" 2>&1; }
    pid=$UP_PID
    to=${UP[1]}
    from=${UP[0]}
}
# expect REGEX [SECONDS]: reads output lines until one matches; fails at the end of the output
# or after SECONDS (30) without one. Every line read is kept in $work/seen.
expect() {
    local re=$1 limit=${2:-30} line
    local deadline=$((SECONDS + limit))
    while [ "$SECONDS" -lt "$deadline" ]; do
        if ! IFS= read -r -t "$((deadline - SECONDS + 1))" -u "$from" line; then
            fail "no line matching '$re' (output ended or $limit s passed)"
        fi
        printf '%s\n' "$line" >>"$work/seen"
        if [[ $line =~ $re ]]; then
            return 0
        fi
    done
    fail "no line matching '$re' within $limit s"
}
say() { printf '%s\n' "$1" >&"$to"; }
# finish STATUS: closes the updater's input, reads its output to the end and waits for it.
finish() {
    local want=$1 line got=0
    eval "exec $to>&-"
    while IFS= read -r -t 60 -u "$from" line; do
        printf '%s\n' "$line" >>"$work/seen"
    done
    wait "$pid" || got=$?
    pid=
    [ "$got" -eq "$want" ] || fail "exited $got, wanted $want"
}
count() { grep -c -- "$1" "$2" || true; }

case $case_name in
yes)
    # JSON: Start once the player is Ready, the question answered Yes, Enter after "Complete"
    # (ignored: only Close follows a run), then the end of the input closes.
    "$sim" create "$work/p" >/dev/null
    start --sim "$work/p" --json /adv /log "$work/run.txt"
    expect '^\{"event":"start","enabled":true\}$'
    say ""
    expect '^\{"event":"question",'
    say "y"
    expect '^\{"event":"answer","yes":true\}$'
    expect '^\{"event":"status","text":"Complete"\}$' 120
    say ""
    expect '^\{"event":"ignored","line":""\}$'
    finish 0
    grep -q '^{"event":"result","code":0,"text":"Complete"}$' "$work/seen" || fail "no result"
    [ "$(count '<User clicked START.>' "$work/run.txt")" -eq 1 ] || fail "more than one Start"
    [ "$(count 'ChipReset' "$work/run.txt")" -eq 1 ] || fail "not one chip reset"
    "$sim" show "$work/p" | grep -qE ' 0x50 .* 2\.4\.117 +2\.4\.117 +written$' ||
        fail "the player was not updated"
    ;;
no)
    # The terminal's text: the question answered No leaves the player as it was; the run ends
    # "Complete" without touching it, and the end of the input closes.
    "$sim" create "$work/p" >/dev/null
    start --sim "$work/p" /adv /log "$work/run.txt"
    expect '^Ready$'
    say ""
    expect 'Select yes to continue\.$'
    say "n"
    expect '^\[y/N] no$'
    expect '^Complete$' 120
    finish 0
    grep -q '^Complete (0)$' "$work/seen" || fail "no result line"
    [ "$(count '<User clicked START.>' "$work/run.txt")" -eq 1 ] || fail "more than one Start"
    ! grep -q 'ChipReset\|\*Writing' "$work/run.txt" || fail "the player was touched"
    "$sim" show "$work/p" | grep -qE ' 0x50 .* 1\.0\.5 +1\.0\.5 +written$' ||
        fail "the player's firmware changed"
    ;;
noplayer)
    # No player: Enter while the status reads "Please connect device" starts nothing and the
    # search goes on, so the player plugged in from outside afterwards is found and updated.
    "$sim" create "$work/p" >/dev/null
    "$sim" unplug "$work/p"
    start --sim "$work/p" --json /adv /default /log "$work/run.txt"
    expect '^\{"event":"status","text":"Please connect device"\}$'
    say ""
    expect '^\{"event":"ignored","line":""\}$'
    "$sim" plug "$work/p" >/dev/null
    expect '^\{"event":"start","enabled":true\}$'
    say ""
    expect '^\{"event":"status","text":"Complete"\}$' 120
    finish 0
    ! grep -q '"code":-53' "$work/seen" || fail "a run without a player"
    [ "$(count '<User clicked START.>' "$work/run.txt")" -eq 1 ] || fail "not one Start"
    ;;
autostart)
    # /autostart without /autoquit, the input at its end from the first moment: the run goes
    # on and the program ends after it.
    "$sim" create "$work/p" >/dev/null
    got=0
    timeout 120 "$up" --sim "$work/p" /autostart /default /log "$work/run.txt" </dev/null \
        >"$work/seen" 2>&1 || got=$?
    [ "$got" -eq 0 ] || fail "exited $got, wanted 0 (124: it never ended)"
    grep -q '^Complete (0)$' "$work/seen" || fail "no result line"
    [ "$(count 'ChipReset' "$work/run.txt")" -eq 1 ] || fail "not one chip reset"
    ;;
hotplug)
    # In real time, as a user meets it: the cable pulled and put back by another process while
    # the player is Ready. The status goes to "Please connect device" (the versions cleared) and
    # back to Ready with the versions, each after the designed 3 s for the volumes to settle.
    "$sim" create "$work/p" >/dev/null
    start --sim "$work/p" --realtime --json /log "$work/run.txt"
    expect '^\{"event":"status","text":"Ready"\}$'
    "$sim" unplug "$work/p"
    expect '^\{"event":"start","enabled":false\}$'
    expect '^\{"event":"status","text":"Please connect device"\}$'
    : >"$work/seen"
    "$sim" plug "$work/p" >/dev/null
    expect '^\{"event":"status","text":"Ready"\}$'
    grep -q '^{"event":"notice","text":"Current version: 1.00"}$' "$work/seen" ||
        fail "no current version after the plug"
    grep -q '^{"event":"start","enabled":true}$' "$work/seen" || fail "Start not enabled again"
    say "q"
    finish 0
    grep -q '^Device found\|Found Hostlink MSC device' "$work/run.txt" || fail "no search logged"
    ;;
midrun)
    # In real time, the cable pulled by another process while the run reads the images back (a
    # slow player: the read-back takes about 2 s, and nothing of the player's state is written
    # meanwhile): the run ends with the transport's failure, reported, and the program ends.
    "$sim" create "$work/p" --set bytesPerSecond=2000000 >/dev/null
    start --sim "$work/p" --realtime --json /autoall /log "$work/run.txt"
    expect '^\{"event":"status","text":"Verifying\.\.\."\}$' 120
    "$sim" unplug "$work/p"
    expect '^\{"event":"status","text":"Error"\}$'
    finish 231
    grep -q '^{"event":"result","code":-25,"text":"Error"}$' "$work/seen" || fail "no failure result"
    grep -q '^{"event":"message","kind":"error",' "$work/seen" || fail "the failure was not shown"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "ok: $case_name"
