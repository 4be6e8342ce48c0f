#!/usr/bin/env bash
# rkupdater as a user or a script runs it, against virtual players made by rksim:
#   rkupdater_test.sh RKUPDATER RKSIM CASE
# CASE: version | launch | noplayer | update | silent | twocopies | window | access | language
set -euo pipefail
up=$(realpath "$1")
sim=$(realpath "$2")
case_name=$3
# Paths free of the updater's keywords (its parser finds them anywhere in a word).
work=/tmp/rkup$$n$RANDOM
mkdir -m 700 "$work"
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work/run
# The program's data (saves, journal) in the test's own folder, never the caller's.
export XDG_DATA_HOME=$work/data
# The terminal front end unless a case gives the updater a display itself.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
# English whatever the caller's session speaks (the program speaks the session's language); the
# language case sets its own.
unset LANGUAGE LC_ALL LC_MESSAGES
export LANG=C.UTF-8
mkdir -m 700 "$XDG_RUNTIME_DIR"
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
run() {  # run EXPECTED_STATUS ARGS...: runs the updater, its output in $work/out
    local want=$1
    shift
    local got=0
    "$up" "$@" >"$work/out" 2>&1 </dev/null || got=$?
    [ "$got" -eq "$want" ] || { cat "$work/out" >&2; fail "'$*' exited $got, wanted $want"; }
}
# The log's lines without their time stamps and carriage returns.
log_lines() { sed -e 's/\r$//' -e 's#^[0-9/]* [0-9:]* ##' "$1"; }

# The log of a whole update of a factory-fresh player (in $work/run.txt) and the player after it.
check_update() {
    log_lines "$work/run.txt" | grep -v '^    ' >"$work/lines"
    head -1 "$work/lines" | grep -q ', Version: 1.785.7.009$' || fail "version line"
    # The run's landmarks, in this order.
    expected=(
        'gDriveArray\[7\]'
        '^Looking for any RKMP MSC, MTP, HID, or Recovery device\.$'
        '^Found Hostlink MSC device\.$'
        '^<User clicked START\.>$'
        '^Firmware Download Started$'
        '^Saving the Settings Drive to a file\.$'
        '^Erasing entire media INCLUDING the Janus drive\.$'
        '^\*Writing: Application Image 1$'
        '^  \(PASS\) Wrote 0x263\(611\) sectors\.$'
        '^\*Writing: Application Image 3$'
        '^\*Verifying\.\.\.$'
        '^  \(PASS\) Verified 0x263\(611\) sectors\.$'
        '^Restoring the Settings Drive from a file\.$'
        '^\*Formatting\.\.\.$'
        '^Sending Janus Init command\.$'
        '^Sending the ChipReset\(0x31\) command\)\.$'
        '^\*Complete$'
    )
    # One reader per landmark (a grep that stops early would break a pipe of tail's, which
    # pipefail then reports as a missing line).
    at=0
    for want in "${expected[@]}"; do
        n=$(RE="$want" awk -v after="$at" 'NR > after && $0 ~ ENVIRON["RE"] { print NR; exit }' \
            "$work/lines")
        [ -n "$n" ] || { cat "$work/lines" >&2; fail "log lacks '$want' after line $at"; }
        at=$n
    done
    # The player holds the bound images (version 2.4.117) in its three application drives.
    "$sim" show "$work/p" >"$work/show"
    for tag in 0x50 0x60 0x70; do
        grep -E "^ +[0-9]+ +1 $tag .* 2\.4\.117 +2\.4\.117 +written$" "$work/show" >/dev/null ||
            { cat "$work/show" >&2; fail "drive $tag lacks the bound image"; }
    done
}

case $case_name in
version)
    run 0 --version
    grep -qx 'rkupdater 1.785.7.009' "$work/out" || fail "version line: $(cat "$work/out")"
    ;;
launch)
    run 2 --sim
    run 2 --realtime /autoall
    run 2 --sim "$work/none" /autoall
    grep -q 'rkupdater:' "$work/out" || fail "no reason given"
    ;;
noplayer)
    # A player whose cable is out: nothing on the bus; /autoall gives up with -53 (203).
    "$sim" create "$work/p" >/dev/null
    "$sim" unplug "$work/p"
    run 203 --sim "$work/p" /autoall /log "$work/run.txt"
    log_lines "$work/run.txt" | head -1 | grep -q ', Version: 1.785.7.009$' || fail "version line"
    ;;
update)
    # A factory-fresh player updated end to end in virtual time, in the advanced layout.
    "$sim" create "$work/p" >/dev/null
    (cd "$work" && run 0 --sim "$work/p" /adv /autoall /log "$work/run.txt")
    check_update
    grep -q '^Complete (0)$' "$work/out" || { cat "$work/out" >&2; fail "no result line"; }
    # The terminal shows the versions before the run, and the details dump reaches the log.
    grep -qx 'Upgrade version: 2.04' "$work/out" || { cat "$work/out" >&2; fail "no upgrade version"; }
    grep -q '^Dumping Updater/Device details\.$' "$work/lines" || fail "no details dump"
    # The minimal layout (no language list) finds the images bound in the invariant language too.
    # With --json: the bytes of each transfer are the engine's own figures, so every image write
    # ends at its 611 sectors of 2048 bytes and the read-back at three of them, never beyond.
    (cd "$work" && run 0 --sim "$work/p" --json /autoall /log "$work/min.txt")
    grep -q '^{"event":"result","code":0,' "$work/out" || { cat "$work/out" >&2; fail "minimal: no result"; }
    written=$(grep -c '"bytes":1251328,"totalBytes":1251328}' "$work/out" || true)
    [ "$written" -eq 3 ] || { cat "$work/out" >&2; fail "$written whole image writes, wanted 3"; }
    grep -q '"bytes":3753984,"totalBytes":3753984}' "$work/out" || fail "no whole read-back"
    sed -n 's/.*"bytes":\([0-9]*\),"totalBytes":\([0-9]*\)}$/\1 \2/p' "$work/out" |
        awk '$1 > $2 { bad = 1 } END { exit bad }' || fail "bytes beyond a transfer's total"
    ;;
window)
    # The same update in the window, on a virtual display: the window is chosen, runs the
    # update by itself and ends the program with 0.
    command -v xvfb-run >/dev/null || { echo "skipped: no xvfb-run"; exit 77; }
    "$sim" create "$work/p" >/dev/null
    # The window never runs as root: as root, the updater runs as nobody.
    user=()
    if [ "$(id -u)" -eq 0 ]; then
        command -v setpriv >/dev/null || { echo "skipped: root without setpriv"; exit 77; }
        # The build tree may lie where that user cannot go (a checkout under /root): the
        # program and the sanitizers' suppression files it is told about go into $work.
        cp "$up" "$work/rkupdater"
        up=$work/rkupdater
        for var in ASAN_OPTIONS LSAN_OPTIONS; do
            value=${!var:-}
            file=$(sed -n 's/.*suppressions=\([^:]*\).*/\1/p' <<<"$value")
            if [ -n "$file" ]; then
                cp "$file" "$work/$var.supp"
                export "$var=${value//$file/$work/$var.supp}"
            fi
        done
        chown -R 65534:65534 "$work"
        user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
    fi
    got=0
    (cd "$work" && QT_QPA_PLATFORM=xcb xvfb-run -a -s "-ac" "${user[@]}" "$up" --sim "$work/p" /adv \
        /autoall /log "$work/run.txt" >"$work/out" 2>&1 </dev/null) || got=$?
    [ "$got" -eq 0 ] || { cat "$work/out" >&2; fail "the window's run exited $got"; }
    check_update
    # The window has the details display: its dump reaches the log.
    grep -q '^Dumping Updater/Device details\.$' "$work/lines" || fail "no details dump"
    # The terminal front end would have printed its result line.
    ! grep -q '^Complete (0)$' "$work/out" || { cat "$work/out" >&2; fail "the terminal ran"; }
    ;;
silent)
    "$sim" create "$work/p" >/dev/null
    "$sim" unplug "$work/p"
    run 203 --sim "$work/p" /silent /log "$work/run.txt"
    [ ! -s "$work/out" ] || { cat "$work/out" >&2; fail "silent printed something"; }
    grep -q . "$work/run.txt" || fail "silent wrote no log"
    ;;
twocopies)
    # Two copies started together on one player: one runs, the other brings it forward and
    # ends with 0 at once; neither fails.
    "$sim" create "$work/p" >/dev/null
    "$up" --sim "$work/p" --realtime /autostart </dev/null >"$work/a" 2>&1 &
    a=$!
    "$up" --sim "$work/p" --realtime /autostart </dev/null >"$work/b" 2>&1 &
    b=$!
    # The one that ends first is the second copy.
    first_done=0
    wait -n "$a" "$b" || first_done=$?
    [ "$first_done" -eq 0 ] || fail "the second copy exited $first_done"
    if kill -0 "$a" 2>/dev/null; then runner=$a; out=$work/a; other=$work/b; else runner=$b; out=$work/b; other=$work/a; fi
    grep -q 'Another copy of the program was started' "$out" ||
        { cat "$out" "$other" >&2; fail "the running copy did not come forward"; }
    [ ! -s "$other" ] || { cat "$other" >&2; fail "the second copy printed something"; }
    kill "$runner"
    wait "$runner" || true
    ;;
access)
    # On this computer (no virtual player, none plugged in): the access rules' check line, and
    # when they are not in force the offer. Declined, nothing is run; accepted where there is no
    # pkexec, the one command to run is shown, naming a private copy of the rules. The settings
    # and the staging stay inside $work.
    export GSETTINGS_BACKEND=memory XDG_STATE_HOME=$work/state TMPDIR=$work LC_ALL=C
    printf 'n\n' >"$work/no"
    got=0
    "$up" /log "$work/run.txt" <"$work/no" >"$work/out" 2>&1 || got=$?
    [ "$got" -eq 0 ] || { cat "$work/out" >&2; fail "declined: exited $got"; }
    log_lines "$work/run.txt" >"$work/lines"
    if grep -qx 'The Player Recovery Device Class drivers are  installed\.' "$work/lines"; then
        echo "the access rules are in force here: no offer to check"
    else
        grep -qx 'The Player Recovery Device Class drivers are NOT installed\.' "$work/lines" ||
            { cat "$work/lines" >&2; fail "no check line"; }
        grep -q '^The device access rules .* are not installed\. Install them now?' "$work/out" ||
            { cat "$work/out" >&2; fail "no offer"; }
        grep -q 'declined' "$work/lines" || { cat "$work/lines" >&2; fail "decline not logged"; }
        if [ ! -x /usr/bin/pkexec ] && [ ! -x /bin/pkexec ] && [ ! -x /usr/sbin/pkexec ] &&
            [ ! -x /sbin/pkexec ]; then
            printf 'y\n' >"$work/yes"
            "$up" /log "$work/run.txt" <"$work/yes" >"$work/out" 2>&1 ||
                { cat "$work/out" >&2; fail "accepted: exited with failure"; }
            cmd=$(grep -o "sudo install -m 0644 '[^']*'.*" "$work/out" | head -1)
            [ -n "$cmd" ] || { cat "$work/out" >&2; fail "no command shown"; }
            copy=$(sed "s/^sudo install -m 0644 '\([^']*\)'.*/\1/" <<<"$cmd")
            [ "$(stat -c %a "$copy")" = 644 ] && [ "$(stat -c %a "$(dirname "$copy")")" = 700 ] ||
                fail "the kept copy $copy is not private"
            grep -q '^SUBSYSTEM=="scsi_generic", ATTRS{idVendor}==' "$copy" ||
                fail "the kept copy holds no rules"
            log_lines "$work/run.txt" | grep -qxF "  To install them: $cmd" ||
                fail "the command is not in the log"
        fi
    fi
    ;;
language)
    # The session's language: the box's label and its text (the usage) speak it; the desktop's
    # list of languages goes before the locale, but not under the C locale; "lang" (the
    # firmware's language) changes nothing of it.
    "$sim" create "$work/p" >/dev/null
    LANG=ja_JP.UTF-8 run 0 --sim "$work/p" /? /lang 7,1
    grep -q '^情報: コマンドラインの使い方: ' "$work/out" || { cat "$work/out" >&2; fail "not Japanese"; }
    LANG=en_US.UTF-8 LANGUAGE=nl:de:en run 0 --sim "$work/p" /?
    grep -q '^Information: Befehlszeilenaufruf: ' "$work/out" || { cat "$work/out" >&2; fail "not German"; }
    LANG=C.UTF-8 LANGUAGE=de run 0 --sim "$work/p" /?
    grep -q '^Information: Command Line Usage: ' "$work/out" || { cat "$work/out" >&2; fail "not English"; }
    # The terminal's own hint speaks it too (the end of the input then closes the dialog).
    LANG=de_DE.UTF-8 run 0 --sim "$work/p"
    grep -q '^Drücken Sie die Eingabetaste, um die Aktualisierung zu starten; ' "$work/out" ||
        { cat "$work/out" >&2; fail "the hint is not German"; }
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "ok: $case_name"
