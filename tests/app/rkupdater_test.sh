#!/usr/bin/env bash
# rkupdater as a user or a script runs it, against virtual players made by rksim:
#   rkupdater_test.sh RKUPDATER RKSIM CASE [SQUATTER]
# CASE: version | launch | noplayer | update | silent | twocopies | unattended | logfile | squat |
#       window | access | language | forms | noreturn | settings | keep
# SQUATTER (the squat case): tests/app/instance_squatter, another user's process on the names.
set -euo pipefail
up=$(realpath "$1")
sim=$(realpath "$2")
case_name=$3
squatter=${4:+$(realpath "$4")}
# The squat case runs in a mount namespace of its own with a private /tmp: the names it squats
# are the ones every copy running as root used to share, and other runs on this machine must
# not meet the squatter.
if [ "$case_name" = squat ] && [ -z "${RK_SQUAT_PRIVATE_TMP:-}" ]; then
    [ "$(id -u)" -eq 0 ] || { echo "skipped: needs root, to run a second user"; exit 77; }
    command -v setpriv >/dev/null && command -v unshare >/dev/null ||
        { echo "skipped: no setpriv or unshare"; exit 77; }
    unshare --mount --propagation private true 2>/dev/null ||
        { echo "skipped: no mount namespace here"; exit 77; }
    # The programs, this script and the sanitizers' files may live under /tmp themselves (a
    # clone there): the old /tmp stays reachable under a bind mount, and their paths go there.
    RK_SQUAT_PRIVATE_TMP=1 exec unshare --mount --propagation private bash -c '
        keep=$(mktemp -d /run/rksquat.XXXXXX) || exit 1
        mount --bind /tmp "$keep" && mount -t tmpfs rksquat /tmp || { rmdir "$keep"; exit 1; }
        for v in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS; do
            [ -n "${!v:-}" ] && export "$v=${!v//\/tmp\//$keep/}"
        done
        args=()
        for a in "$@"; do
            case "$a" in /tmp/*) a=$keep/${a#/tmp/} ;; esac
            args+=("$a")
        done
        rc=0
        bash "${args[@]}" || rc=$?
        umount "$keep" && rmdir "$keep"
        exit $rc' squat "$(realpath "$0")" "$up" "$sim" "$3" "$squatter"
fi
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

# in_order FILE PATTERN...: the lines of FILE match the patterns in this order.
in_order() {
    local file=$1 at=0 n want
    shift
    # One reader per landmark (a grep that stops early would break a pipe of tail's, which
    # pipefail then reports as a missing line).
    for want in "$@"; do
        n=$(RE="$want" awk -v after="$at" 'NR > after && $0 ~ ENVIRON["RE"] { print NR; exit }' \
            "$file")
        [ -n "$n" ] || { cat "$file" >&2; fail "log lacks '$want' after line $at"; }
        at=$n
    done
}
# The player holds the bound images (version 2.4.117) in its three application drives.
check_images() {
    "$sim" show "$work/p" >"$work/show"
    for tag in 0x50 0x60 0x70; do
        grep -E "^ +[0-9]+ +1 $tag .* 2\.4\.117 +2\.4\.117 +written$" "$work/show" >/dev/null ||
            { cat "$work/show" >&2; fail "drive $tag lacks the bound image"; }
    done
}
# The end of a good run: the chip reset, the player back with its new firmware, "Complete".
restarted=(
    '^Sending the ChipReset\(0x31\) command\)\.$'
    '^Waiting for the device to restart\.$'
    '^The device restarted with firmware version 002\.004\.117\.$'
    '^\*Complete$'
)
# drive_file DIR TAG: the sector file of player DIR's drive tagged TAG (decimal); its "file"
# comes before its "tag" in the state.
drive_file() {
    local file
    file=$1/$(awk -F'"' -v tag="$2" '/"file":/ { f = $4 } $0 ~ "\"tag\": " tag "," { print f; exit }' \
        "$1/state.json")
    [ -f "$file" ] || fail "no drive tagged $2 in $1"
    echo "$file"
}
# The data volume of player DIR as an mtools image ("file@@offset"), from its partition table.
data_volume() {
    local file
    file=$(drive_file "$1" 10)
    echo "$file@@$(($(od -An -tu4 -j454 -N4 "$file") * 512))"
}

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
        "${restarted[@]}"
    )
    in_order "$work/lines" "${expected[@]}"
    check_images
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
unattended)
    # A second copy of an unattended run (/silent, /autoall, --json) meets a running copy:
    # nobody would see the first come forward, so it says so in one line on standard error and
    # ends with -64 (192), writing no log; a second copy started by hand still brings the first
    # forward and ends with 0.
    "$sim" create "$work/p" >/dev/null
    lock=$XDG_RUNTIME_DIR/RkUpdaterApp.exeZUMAHALCYRA-$(id -u).lock
    "$up" --sim "$work/p" --realtime /autostart </dev/null >"$work/a" 2>&1 &
    first=$!
    for _ in $(seq 100); do
        [ -e "$lock" ] && ! flock -n "$lock" true && break
        sleep 0.1
    done
    ! flock -n "$lock" true || fail "the first copy holds no lock"
    for opts in /autoall /silent "--json /autostart"; do
        got=0
        # shellcheck disable=SC2086
        "$up" --sim "$work/p" $opts /log "$work/second.txt" </dev/null >"$work/o" 2>"$work/e" ||
            got=$?
        [ "$got" -eq 192 ] || { cat "$work/o" "$work/e" >&2; fail "'$opts': exited $got, wanted 192"; }
        [ ! -s "$work/o" ] || { cat "$work/o" >&2; fail "'$opts': printed on standard output"; }
        [ "$(wc -l <"$work/e")" -eq 1 ] && grep -q 'another copy of the program is running' "$work/e" ||
            { cat "$work/e" >&2; fail "'$opts': not one line on standard error"; }
        [ ! -e "$work/second.txt" ] || fail "'$opts': the second copy wrote a log"
    done
    run 0 --sim "$work/p" /autostart
    kill -0 "$first" 2>/dev/null || fail "the first copy ended"
    grep -q 'Another copy of the program was started' "$work/a" ||
        { cat "$work/a" >&2; fail "the running copy did not come forward"; }
    kill "$first"
    wait "$first" || true
    ;;
logfile)
    # The log and the trace are made only as plain files: a link is not followed (its target
    # keeps its content), a FIFO is not waited on, a folder or a path that cannot be made is
    # refused; each stops the run before any work, saying why on standard error.
    "$sim" create "$work/p" >/dev/null
    "$sim" show "$work/p" >"$work/before"
    echo keep >"$work/target"
    ln -s "$work/target" "$work/link.txt"
    ln -s "$work/none.txt" "$work/dangling.txt"
    mkfifo "$work/fifo.txt"
    mkdir "$work/folder.txt"
    for name in link.txt dangling.txt fifo.txt folder.txt none/x.txt; do
        got=0
        timeout 60 "$up" --sim "$work/p" /autoall /log "$work/$name" </dev/null >"$work/o" \
            2>"$work/e" || got=$?
        [ "$got" -eq 245 ] || { cat "$work/o" "$work/e" >&2; fail "/log $name: exited $got, wanted 245"; }
        grep -q "the log file $work/$name .*nothing was done" "$work/e" ||
            { cat "$work/e" >&2; fail "/log $name: no reason given"; }
        got=0
        timeout 60 "$up" --sim "$work/p" --trace "$work/$name" /autoall </dev/null >"$work/o" \
            2>"$work/e" || got=$?
        [ "$got" -eq 2 ] || { cat "$work/o" "$work/e" >&2; fail "--trace $name: exited $got, wanted 2"; }
        grep -q "the trace file $work/$name .*nothing was done" "$work/e" ||
            { cat "$work/e" >&2; fail "--trace $name: no reason given"; }
    done
    [ "$(cat "$work/target")" = keep ] || fail "the link's target was written"
    [ ! -e "$work/none.txt" ] || fail "the dangling link's target was made"
    [ -p "$work/fifo.txt" ] && [ -d "$work/folder.txt" ] || fail "a refused name was replaced"
    "$sim" show "$work/p" | diff "$work/before" - >&2 || fail "the player was changed"
    # A plain file there already is emptied and holds this run's log alone.
    echo "an earlier run" >"$work/run.txt"
    (cd "$work" && run 0 --sim "$work/p" /autoall /log "$work/run.txt")
    ! grep -q 'an earlier run' "$work/run.txt" || fail "the old log was kept"
    check_update
    ;;
squat)
    # Another user squats the names of the instance lock and its channel where a copy running as
    # root used to look when $XDG_RUNTIME_DIR is unset (the shared /tmp) or set to another
    # user's folder (sudo -E): it holds the lock and answers "ok". Root's unattended run must
    # not take that for a running copy of its own and end with 0 having done nothing: it keeps
    # its lock in a folder of its own (~/.cache/rkupdater, 0700) and updates the player.
    # (In a private /tmp: see the top.)
    [ -n "$squatter" ] || fail "no squatter program given"
    name=RkUpdaterApp.exeZUMAHALCYRA-0
    pub=/tmp/rkpub$$n$RANDOM
    mkdir -m 755 "$pub"
    mkdir -m 700 "$pub/run"
    cp "$squatter" "$pub/squatter"
    chown 65534:65534 "$pub/run"
    pids=()
    trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$work" "$pub"' EXIT
    for dir in /tmp "$pub/run"; do
        # (Without the sanitizers' options: their files may lie where that user cannot go.)
        setpriv --reuid=65534 --regid=65534 --clear-groups -- env -u ASAN_OPTIONS \
            -u LSAN_OPTIONS -u UBSAN_OPTIONS "$pub/squatter" "$dir/$name.lock" \
            "$dir/$name.sock" >"$work/squat.out" 2>&1 &
        pids+=($!)
        for _ in $(seq 100); do
            grep -q ready "$work/squat.out" && break
            sleep 0.1
        done
        grep -q ready "$work/squat.out" || { cat "$work/squat.out" >&2; fail "the squatter did not start"; }
    done
    mkdir -m 700 "$work/home"
    for runtime in unset "$pub/run"; do
        rm -rf "$work/p" "$work/run.txt"
        "$sim" create "$work/p" >/dev/null
        env_args=(-u XDG_RUNTIME_DIR HOME="$work/home")
        [ "$runtime" = unset ] || env_args+=(XDG_RUNTIME_DIR="$runtime")
        got=0
        (cd "$work" && env "${env_args[@]}" "$up" --sim "$work/p" /autoall /log "$work/run.txt" \
            >"$work/out" 2>&1 </dev/null) || got=$?
        [ "$got" -eq 0 ] || { cat "$work/out" >&2; fail "XDG_RUNTIME_DIR $runtime: exited $got"; }
        [ -s "$work/run.txt" ] || { cat "$work/out" >&2; fail "XDG_RUNTIME_DIR $runtime: no log, nothing done"; }
        check_update
    done
    [ "$(stat -c '%a %u' "$work/home/.cache/rkupdater")" = "700 0" ] ||
        fail "the program's own folder is not private"
    [ -f "$work/home/.cache/rkupdater/$name.lock" ] || fail "no lock in the program's own folder"
    # The program's own folder taken over by the other user: no lock rather than one in a
    # folder someone else controls, and a refusal that says so, never 0 with nothing done.
    rm -rf "$work/home/.cache/rkupdater" "$work/p"
    mkdir -m 700 "$work/home/.cache/rkupdater"
    chown 65534:65534 "$work/home/.cache/rkupdater"
    "$sim" create "$work/p" >/dev/null
    "$sim" show "$work/p" >"$work/before"
    got=0
    env -u XDG_RUNTIME_DIR HOME="$work/home" "$up" --sim "$work/p" /silent >"$work/o" 2>"$work/e" \
        </dev/null || got=$?
    [ "$got" -eq 205 ] || { cat "$work/o" "$work/e" >&2; fail "a folder of another user's: exited $got"; }
    grep -q 'single-instance lock cannot be taken' "$work/e" || { cat "$work/e" >&2; fail "no reason given"; }
    "$sim" show "$work/p" | diff "$work/before" - >&2 || fail "the player was changed"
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
forms)
    # A player in each form it can be met in is updated by /autoall and comes back after the
    # chip reset in its normal form, running the new firmware; only then "Complete (0)".
    for start in hostlink limited updater recovery hid mtp limited:limited; do
        form=${start%%:*}
        normal=hostlink
        [ "$start" = "$form" ] || normal=${start#*:}
        rm -rf "$work/p"
        "$sim" create "$work/p" --form "$form" --set "normalForm=$normal" >/dev/null
        cp "$(drive_file "$work/p" 12)" "$work/settings.before"
        (cd "$work" && run 0 --sim "$work/p" /autoall /log "$work/run.txt")
        grep -q '^Complete (0)$' "$work/out" || { cat "$work/out" >&2; fail "$start: no result line"; }
        log_lines "$work/run.txt" | grep -v '^    ' >"$work/lines"
        if [ "$normal" = limited ]; then
            # Its normal firmware answers no versions.
            in_order "$work/lines" '^<User clicked START\.>$' "${restarted[@]:0:2}" \
                '^Found Limited MSC device' \
                '^The device restarted; its firmware version could not be read\.$' '^\*Complete$'
        else
            in_order "$work/lines" '^<User clicked START\.>$' "${restarted[@]}"
        fi
        "$sim" show "$work/p" | grep -qx "form: *$normal" || fail "$start: not back in $normal form"
        check_images
        # The settings drive (tag 0x0C) is back byte for byte.
        cmp -s "$(drive_file "$work/p" 12)" "$work/settings.before" || fail "$start: settings differ"
        rm -f "$work/run.txt"
    done
    ;;
noreturn)
    # After the chip reset the player does not come back in time (its boot takes two minutes),
    # or never leaves the bus (the reset hangs), or refuses the reset: each ends with the
    # verified update ("Complete (0)", the images on the player) and a line that says so.
    for how in slow-boot hung-reset refused-reset; do
        rm -rf "$work/p"
        "$sim" create "$work/p" >/dev/null
        case $how in
        slow-boot)
            "$sim" change "$work/p" --set resetDelayMs=120000 >/dev/null
            line='^The device has not reappeared within 30 seconds of the chip reset\.$'
            ;;
        hung-reset)
            "$sim" fault "$work/p" --kind timeout --opcode 0xC1 --sub 0x31 >/dev/null
            line='^The device did not restart after the chip reset; it never left the bus\.$'
            ;;
        refused-reset)
            "$sim" fault "$work/p" --kind refuse-reset --opcode 0xC1 --sub 0x31 --code 0x2000 >/dev/null
            line='^The device refused the chip reset after the update\.$'
            ;;
        esac
        (cd "$work" && run 0 --sim "$work/p" /autoall /log "$work/run.txt")
        grep -q '^Complete (0)$' "$work/out" || { cat "$work/out" >&2; fail "$how: no result line"; }
        log_lines "$work/run.txt" | grep -v '^    ' >"$work/lines"
        in_order "$work/lines" '^Sending the ChipReset\(0x31\) command\)\.$' "$line" '^\*Complete$'
        ! grep -q '^The device restarted' "$work/lines" || fail "$how: told as a restart"
        check_images
        rm -f "$work/run.txt"
    done
    ;;
settings)
    # A run without a format deletes SETTINGS.DAT (read-only too) from the volume's root, and
    # nothing else: the first run formats the factory player, the second only writes the
    # images. Then a run that formats keeps the licence files.
    command -v mattrib >/dev/null || { echo "skipped: no mtools"; exit 77; }
    "$sim" create "$work/p" >/dev/null
    (cd "$work" && run 0 --sim "$work/p" /autoall /log "$work/first.txt")
    volume=$(data_volume "$work/p")
    printf 'settings of the player\r\n' >"$work/settings.dat"
    printf 'a song\r\n' >"$work/song.txt"
    # Files go on through the player (a write behind its back lands in blocks it keeps as
    # erased); the read-only flag is a byte of the folder entry, which the player has written.
    "$sim" put "$work/p" "$work/settings.dat" SETTINGS.DAT
    "$sim" put "$work/p" "$work/song.txt" SONG.TXT
    MTOOLS_SKIP_CHECK=1 mattrib -i "$volume" +r ::SETTINGS.DAT
    (cd "$work" && run 0 --sim "$work/p" /autoall /log "$work/run.txt")
    log_lines "$work/run.txt" | grep -v '^    ' >"$work/lines"
    ! grep -q '^\*Formatting' "$work/lines" || fail "the second run formatted"
    ! grep -q 'SETTINGS.DAT' "$work/lines" || { cat "$work/lines" >&2; fail "a failure was logged"; }
    in_order "$work/lines" '^\*Verifying\.\.\.$' "${restarted[@]}"
    "$sim" show "$work/p" >"$work/show"
    ! grep -q 'SETTINGS\.DAT' "$work/show" || { cat "$work/show" >&2; fail "SETTINGS.DAT is still there"; }
    grep -q 'SONG\.TXT' "$work/show" || { cat "$work/show" >&2; fail "another file went too"; }
    # A run that formats brings the licence files back, byte for byte, and nothing else.
    head -c 3000 /dev/urandom >"$work/licence.hds"
    "$sim" put "$work/p" "$work/licence.hds" KEYS/LICENSE3.HDS
    (cd "$work" && run 0 --sim "$work/p" /autoall /format /log "$work/format.txt")
    "$sim" get "$work/p" KEYS/LICENSE3.HDS "$work/licence.back" ||
        fail "the licence file is not back"
    cmp -s "$work/licence.back" "$work/licence.hds" || fail "the licence file came back changed"
    "$sim" show "$work/p" >"$work/show"
    ! grep -q 'SONG\.TXT' "$work/show" || { cat "$work/show" >&2; fail "the format kept a file"; }
    ;;
keep)
    # A run that formats the data area because the allocation must change keeps every file and
    # folder of it, also when the cable comes out while the files are copied to the computer or
    # back; without room for the copies an unattended run stops before it erases anything.
    # The user's files: a few hundred in nested folders, some large, some with long or
    # non-ASCII names, put on and read off through the player (rksim put and get).
    src=$work/src
    mkdir -p "$src/Songs/Album with a rather long name, disc 1" "$src/Songs/Other" \
        "$src/Documents/Letters/2026/December" "$src/Photos" "$src/Empty folder"
    for i in $(seq 1 120); do
        head -c $((i * 97 + 13)) /dev/urandom >"$src/Songs/Album with a rather long name, disc 1/Track $i - a song title that goes on.mp3"
    done
    for i in $(seq 1 100); do head -c $((i * 31)) /dev/urandom >"$src/Songs/Other/T$i.MP3"; done
    for i in $(seq 1 80); do echo "letter $i" >"$src/Documents/Letters/2026/December/Letter number $i.txt"; done
    for i in 1 2 3; do head -c $((i * 2000000 + 1234)) /dev/urandom >"$src/Photos/Large picture $i.raw"; done
    : >"$src/Documents/empty file.txt"
    mkdir -p "$src/Música/Ünïcödé – Ärger"
    echo "grüße" >"$src/Música/Ünïcödé – Ärger/Straße № 5.txt"
    head -c 5000 /dev/urandom >"$src/Música/日本語のタイトル.mp3"
    total=$(find "$src" -type f -printf '%s\n' | awk '{ t += $1 } END { print t }')
    count=$(find "$src" -type f | wc -l)
    fill() {  # a factory player needing a new allocation, its volume holding the user's files
        rm -rf "$work/p"
        "$sim" create "$work/p" >/dev/null
        for f in "$src"/*; do "$sim" put "$work/p" "$f" "$(basename "$f")"; done
    }
    # every_file_back: the volume holds the user's files, byte for byte, in their folders, the
    # player's own files but SETTINGS.DAT, and no save is left behind.
    every_file_back() {
        rm -rf "$work/back"
        mkdir "$work/back"
        "$sim" get "$work/p" "" "$work/back"
        for f in "$src"/*; do
            diff -r "$f" "$work/back/$(basename "$f")" >&2 || fail "$1: the files are not all back"
        done
        [ -f "$work/back/MUSIC/TRACK01.MP3" ] && [ -f "$work/back/README.TXT" ] ||
            fail "$1: the player's own files are not back"
        [ ! -e "$work/back/SETTINGS.DAT" ] || fail "$1: SETTINGS.DAT came back"
        [ -z "$(find "$work/data" -path '*/DATA*' 2>/dev/null)" ] ||
            fail "$1: copies left in the save folder"
    }
    # Without faults: copied, formatted, put back, each file read back; the log says how much.
    fill
    (cd "$work" && run 0 --sim "$work/p" /autoall /log "$work/run.txt")
    every_file_back "a whole run"
    log_lines "$work/run.txt" | grep -v '^    ' >"$work/lines"
    kept=$((count + 4))  # and the player's own files: README.TXT, two licence files, a song
    in_order "$work/lines" "^Keeping the data area's files: $kept files" \
        "^  $kept files \(.*\) copied and read back\.$" '^Erasing entire media' '^\*Formatting' \
        "^Restoring the data area's files: $kept files" \
        "^  $kept files \(.*\) restored and read back equal\.$" "${restarted[@]}"
    # The cable out while the files are copied to the computer: nothing was erased yet; the
    # next start updates the player with every file.
    fill
    "$sim" fault "$work/p" --kind unplug-after-bytes --target volume --bytes $((total / 2)) >/dev/null
    before=$(md5sum "$work/p"/drive-*.bin)
    (cd "$work" && "$up" --sim "$work/p" /autoall /log "$work/cut.txt" >"$work/out" 2>&1) &&
        fail "the run cut during the copy succeeded"
    [ "$before" = "$(md5sum "$work/p"/drive-*.bin)" ] || fail "the cut copy changed the player"
    "$sim" fault "$work/p" --clear >/dev/null
    "$sim" plug "$work/p" >/dev/null
    (cd "$work" && run 0 --sim "$work/p" /autoall /log "$work/again.txt")
    every_file_back "after a cut copy"
    # The cable out while the files go back onto the formatted volume: the next start resumes
    # the run from the copies.
    fill
    "$sim" fault "$work/p" --kind unplug-after-bytes --target volume --bytes $((total * 3 / 2)) >/dev/null
    (cd "$work" && "$up" --sim "$work/p" /autoall /log "$work/cut.txt" >"$work/out" 2>&1) &&
        fail "the run cut during the restore succeeded"
    grep -q "The files of the data area are kept in .*/DATA" "$work/cut.txt" ||
        { cat "$work/cut.txt" >&2; fail "the cut restore did not say where the files are"; }
    grep -q "They are kept on this computer in $work/data/rkupdater/simulated/saves/.*/DATA\." "$work/out" ||
        { cat "$work/out" >&2; fail "the user was not told where the files are"; }
    "$sim" fault "$work/p" --clear >/dev/null
    "$sim" plug "$work/p" >/dev/null
    (cd "$work" && run 0 --sim "$work/p" /autoall /log "$work/resume.txt")
    grep -q '^Resuming the unfinished update' <(log_lines "$work/resume.txt") ||
        { cat "$work/resume.txt" >&2; fail "the cut restore was not resumed"; }
    every_file_back "after a cut restore"
    # The new allocation refused after the erase: the next start finds an erased volume and an
    # allocation still to set, and resumes from the copies all the same.
    fill
    "$sim" fault "$work/p" --kind device-error --opcode 0xC1 --sub 0x06 --code 0x0201 >/dev/null
    (cd "$work" && "$up" --sim "$work/p" /autoall /log "$work/cut.txt" >"$work/out" 2>&1) &&
        fail "the run with a refused allocation succeeded"
    in_order "$work/cut.txt" 'Erasing entire media' 'Setting Allocation Table'
    "$sim" fault "$work/p" --clear >/dev/null
    (cd "$work" && run 0 --sim "$work/p" /autoall /log "$work/resume.txt")
    grep -q '^Resuming the unfinished update' <(log_lines "$work/resume.txt") ||
        { cat "$work/resume.txt" >&2; fail "the run cut after the erase was not resumed"; }
    every_file_back "after a cut after the erase"
    # No room on the computer for the copies: the unattended run stops before it erases, and
    # says so; asked for the format, it formats.
    fill
    before=$(md5sum "$work/p"/drive-*.bin)
    (cd "$work" && RKUPDATER_SIM_HOST_FREE_BYTES=$((total / 2)) run 168 --sim "$work/p" /autoall \
        /log "$work/room.txt")
    [ "$before" = "$(md5sum "$work/p"/drive-*.bin)" ] || fail "the run without room changed the player"
    grep -q 'cannot be kept: this computer has' "$work/room.txt" ||
        { cat "$work/room.txt" >&2; fail "the log does not say why"; }
    ! grep -q '^.*Erasing' "$work/room.txt" || fail "the run without room erased"
    (cd "$work" && RKUPDATER_SIM_HOST_FREE_BYTES=$((total / 2)) run 0 --sim "$work/p" /autoall \
        /format /log "$work/format.txt")
    "$sim" show "$work/p" >"$work/show"
    ! grep -q 'Letter number' "$work/show" || fail "the asked-for format kept the files"
    # A volume filled to the brim: the new allocation's smaller data area would not hold its
    # files, and the run stops before it erases, the player unchanged.
    rm -rf "$work/p"
    "$sim" create "$work/p" >/dev/null
    head -c 4194304 /dev/urandom >"$work/big"
    for i in $(seq 1 20); do
        mcopy -i "$(data_volume "$work/p")" "$work/big" "::BIG$i.BIN" 2>/dev/null || break
    done
    before=$(md5sum "$work/p"/drive-*.bin)
    (cd "$work" && run 168 --sim "$work/p" /autoall /log "$work/full.txt")
    [ "$before" = "$(md5sum "$work/p"/drive-*.bin)" ] || fail "the run for a full volume changed the player"
    grep -q 'cannot be kept: the new data area offers about' "$work/full.txt" ||
        { cat "$work/full.txt" >&2; fail "the log does not say the new data area is too small"; }
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "ok: $case_name"
