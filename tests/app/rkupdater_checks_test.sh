#!/usr/bin/env bash
# What an update checks before it changes the player, and what it keeps across two processes,
# tried as a user meets it: rksim makes and faults the player, rkupdater runs on it, rksim shows
# what is left.
#   rkupdater_checks_test.sh RKUPDATER RKSIM SAMPLE_IMAGE CASE
# CASE: unusable | oversized | tableread | inquiry | otherplayer | resume | smallarea | samelines
set -euo pipefail
up=$(realpath "$1")
sim=$(realpath "$2")
sample=$(realpath "$3")
case_name=$4
# Paths free of the updater's keywords (its parser finds them anywhere in a word).
work=/tmp/rkck$$n$RANDOM
mkdir -m 700 "$work"
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR=$work/run XDG_DATA_HOME=$work/data
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM LANGUAGE LC_ALL LC_MESSAGES
export LANG=C.UTF-8
saves=$XDG_DATA_HOME/rkupdater/simulated/saves

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# run EXPECTED_STATUS DIR ARGS...: the updater in DIR (its working directory), output in $work/out
run() {
    local want=$1 dir=$2
    shift 2
    local got=0
    (cd "$dir" && "$up" "$@" >"$work/out" 2>&1 </dev/null) || got=$?
    [ "$got" -eq "$want" ] || { cat "$work/out" >&2; fail "'$*' exited $got, wanted $want"; }
}
log_lines() { sed -e 's/\r$//' -e 's#^[0-9/]* [0-9:]* ##' "$1"; }
logged() {  # logged FILE TEXT: the log holds a line with TEXT
    grep -qF -- "$2" "$1" || { log_lines "$1" | grep -v '^    ' | tail -30 >&2; fail "log lacks '$2'"; }
}
# Everything of the player that an update changes: its form, versions and table, every drive's
# bytes, the files of its data volume.
state() {
    "$sim" show "$1" | sed -e '/^faults:/,/^$/d' -e '/^player:/d'
    (cd "$1" && md5sum drive-*.bin)
}
unchanged() {  # unchanged DIR BEFORE_FILE
    state "$1" >"$work/after"
    diff "$2" "$work/after" >&2 || fail "the player changed"
}
drive_of() {  # drive_of DIR TAG: the sector file and sector size of the drive with the tag
    # (state.json lists each drive's fields in name order: file, ..., sectorSize, ..., tag)
    awk -v tag="$2" '{ gsub(/[",]/, "") }
        $1 == "file:" { f = $2 } $1 == "sectorSize:" { s = $2 }
        $1 == "tag:" && $2 == tag { print f, s; exit }' "$1/state.json"
}
data_file() { drive_of "$1" 10 | cut -d' ' -f1; }
# count_before LOG PATTERN MARKER: how many lines match PATTERN before the first MARKER line
count_before() {
    awk -v p="$2" -v m="$3" 'index($0, m) { print n + 0; found = 1; exit } index($0, p) { n++ }
        END { if (!found) print -1 }' "$1"
}
# dry_run DIR ARGS...: a clean run of the same kind on a copy of the player, log in $work/dry.txt
# (where the run's own exchanges begin in the sequence, for a fault aimed at one of them)
dry_run() {
    rm -rf "$work/dry"
    cp -a "$1" "$work/dry"
    shift
    run 0 "$work" --sim "$work/dry" "$@" /log "$work/dry.txt"
}
kRunStart='Firmware Download Started'
kInquiry='Sending Formal SCSI cmd: 0x12(18)'
volume_offset() {  # byte offset of the data volume in its sector file (the MBR's first entry)
    echo $(($(od -An -tu4 -j454 -N4 "$1") * 512))
}
# A player after one whole update, with licence files and a song on its volume.
updated_player() {
    "$sim" create "$1" "${@:2}" >/dev/null
    run 0 "$work" --sim "$1" /autoall /log "$work/first.txt"
    printf 'licence one\n' >"$work/l1"
    printf 'licence two\n' >"$work/l2"
    # Through the player (a write into its sector file behind its back lands in blocks it keeps
    # as erased).
    "$sim" put "$1" "$work/l1" LICENSE1.HDS
    "$sim" put "$1" "$work/l2" DRM/LICENSE2.HDS
}

case $case_name in
unusable)
    # A file of 0xFF bytes under the image's name beside the program: refused by name, nothing
    # written, in every form the player may be found in (a limited or MTP player is not reset
    # into another form for it).
    mkdir "$work/w"
    head -c 1048576 /dev/zero | tr '\0' '\377' >"$work/w/firmware.sb"
    for form in hostlink limited mtp; do
        rm -rf "$work/p"
        "$sim" create "$work/p" --form "$form" >/dev/null
        state "$work/p" >"$work/before"
        run 176 "$work/w" --sim "$work/p" /autoall /log "$work/run.txt"
        grep -q '^Error (-80)$' "$work/out" || { cat "$work/out" >&2; fail "no -80 ($form)"; }
        logged "$work/run.txt" "The firmware file firmware.sb"
        logged "$work/run.txt" "is not usable: no image header and no version text"
        unchanged "$work/p" "$work/before"
    done
    # One file for three drives: named once a search (the idle one and the run's).
    [ "$(grep -c 'is not usable' "$work/run.txt")" -le 2 ] || fail "a line per drive"
    ;;
oversized)
    # A usable image larger than the whole media: found before the erase, the licence store
    # and every file kept.
    "$sim" create "$work/p" >/dev/null
    mkdir "$work/w"
    { head -c 96 "$sample"; head -c $((70 << 20)) /dev/zero; } >"$work/w/firmware.sb"
    state "$work/p" >"$work/before"
    run 175 "$work/w" --sim "$work/p" /autoall /log "$work/run.txt"
    logged "$work/run.txt" "bytes; the player's media holds 67108864. Nothing is erased."
    logged "$work/run.txt" "image firmware.sb: 73400416 bytes"
    unchanged "$work/p" "$work/before"
    ;;
tableread)
    # One failed read of the allocation table when the run opens the player (the first read
    # after the run began): an error of the run, never a new allocation over everything.
    updated_player "$work/p"
    dry_run "$work/p" /autoall /format
    nth=$(($(count_before "$work/dry.txt" 'Getting the Allocation Table.' "$kRunStart") + 1))
    [ "$nth" -gt 1 ] || fail "no table read before the run in the clean run"
    state "$work/p" >"$work/before"
    "$sim" fault "$work/p" --kind transport-error --opcode 0xC0 --sub 0x05 --nth "$nth" \
        --times 1 >/dev/null
    run 174 "$work" --sim "$work/p" /autoall /format /log "$work/run.txt"
    logged "$work/run.txt" "allocation table could not be read since the player was found; nothing is erased."
    unchanged "$work/p" "$work/before"
    ;;
inquiry)
    # The first INQUIRY of the run is its count of the data volumes. Failing once, the count is
    # made again and the asked format is done. With the searches again failing as well, the run
    # stops with -83 before the erase: never a run that skips the format it was asked for.
    updated_player "$work/p"
    dry_run "$work/p" /autoall /format
    count=$(($(count_before "$work/dry.txt" "$kInquiry" "$kRunStart") + 1))
    [ "$count" -gt 1 ] || fail "no INQUIRY before the run in the clean run"
    cp -a "$work/p" "$work/q"
    state "$work/q" >"$work/before"

    "$sim" fault "$work/p" --kind transport-error --opcode 0x12 --nth "$count" --times 1 >/dev/null
    run 0 "$work" --sim "$work/p" /autoall /format /log "$work/again.txt"
    logged "$work/again.txt" "The host shows 0 of the player's 1 data volumes; searching again."
    f=$work/p/$(data_file "$work/p")
    mdir -i "$f@@$(volume_offset "$f")" :: >"$work/dir" || fail "no file system after the format"
    grep -q LICENSE1 "$work/dir" || fail "licence file not back"

    # The same player again, the searches after the count failing too.
    search=$(($(count_before "$work/again.txt" "$kInquiry" "searching again") + 1))
    "$sim" fault "$work/q" --kind transport-error --opcode 0x12 --nth "$count" --times 1 >/dev/null
    "$sim" fault "$work/q" --kind transport-error --opcode 0x12 --nth "$search" --times 12 \
        >/dev/null
    run 173 "$work" --sim "$work/q" /autoall /format /log "$work/run.txt"
    logged "$work/run.txt" "the format cannot be done, so nothing is erased."
    "$sim" fault "$work/q" --clear >/dev/null
    unchanged "$work/q" "$work/before"
    ;;
otherplayer)
    # Player A's update is cut by an unplug. The next start meets player B (another serial
    # number; then one with A's serial number and another chip id): it starts by itself, but
    # changes neither B nor A's saves; A then finishes.
    updated_player "$work/a"
    "$sim" fault "$work/a" --kind unplug-after-bytes --bytes 3000000 >/dev/null
    run 231 "$work" --sim "$work/a" /autoall /format /log "$work/cut.txt"
    [ -f "$saves/ZS00A1B2C3D4/journal.txt" ] || fail "no journal of the cut run"
    (cd "$saves" && find . -type f -exec md5sum {} + | sort) >"$work/saves"
    for other in "--set serial=ZS00FFEEDDCC" "--set chipId=0x4C22"; do
        rm -rf "$work/b"
        # shellcheck disable=SC2086
        "$sim" create "$work/b" $other >/dev/null
        state "$work/b" >"$work/before"
        run 172 "$work" --sim "$work/b" /autoquit /log "$work/other.txt"
        logged "$work/other.txt" "The update was started to finish an unfinished update, but this player"
        unchanged "$work/b" "$work/before"
        (cd "$saves" && find . -type f -exec md5sum {} + | sort | grep -v '/ZS00FFEEDDCC/') \
            >"$work/saves-after" || true
        diff "$work/saves" "$work/saves-after" >&2 || fail "A's saves changed ($other)"
    done
    "$sim" fault "$work/a" --clear >/dev/null
    "$sim" plug "$work/a" >/dev/null
    run 0 "$work" --sim "$work/a" /autoall /log "$work/resume.txt"
    logged "$work/resume.txt" "Resuming the unfinished update of this player"
    ;;
resume)
    # An update with a format, cut by an unplug in the middle of the image writes, then a new
    # process: it finishes, with the settings drive and the licence files back.
    updated_player "$work/p"
    settings_before=$(md5sum <"$work/p/$(drive_of "$work/p" 12 | cut -d' ' -f1)")
    "$sim" fault "$work/p" --kind unplug-after-bytes --bytes 3000000 >/dev/null
    run 231 "$work" --sim "$work/p" /autoall /format /log "$work/cut.txt"
    "$sim" show "$work/p" | grep -q '^form: *unplugged' || fail "the player was not cut off"
    "$sim" fault "$work/p" --clear >/dev/null
    "$sim" plug "$work/p" >/dev/null
    run 0 "$work" --sim "$work/p" /autoall /log "$work/resume.txt"
    logged "$work/resume.txt" "Resuming the unfinished update of this player"
    settings_after=$(md5sum <"$work/p/$(drive_of "$work/p" 12 | cut -d' ' -f1)")
    [ "$settings_before" = "$settings_after" ] || fail "the settings drive is not as it was"
    f=$work/p/$(data_file "$work/p")
    at=$(volume_offset "$f")
    mtype -i "$f@@$at" ::LICENSE1.HDS | grep -qx 'licence one' || fail "LICENSE1.HDS not back"
    mtype -i "$f@@$at" ::DRM/LICENSE2.HDS | grep -qx 'licence two' || fail "LICENSE2.HDS not back"
    [ -z "$(find "$saves" -type f)" ] || fail "saves left after the finished update"
    ;;
smallarea)
    # Small data areas are formatted (a few MiB; 4 KiB sectors below 63 MiB), and one too small
    # for any file system is found before the erase.
    for args in "--capacity-mib 12" "--capacity-mib 48 --blank --set dataSectorSize=4096"; do
        rm -rf "$work/p"
        # shellcheck disable=SC2086
        "$sim" create "$work/p" $args >/dev/null
        run 0 "$work" --sim "$work/p" /autoall /format /log "$work/run.txt"
        f=$work/p/$(data_file "$work/p")
        b=$(drive_of "$work/p" 10 | cut -d' ' -f2)
        start=$(od -An -tu4 -j454 -N4 "$f")
        mdir -i "$f@@$((start * b))" :: >/dev/null || fail "no file system ($args)"
        # The partition as its own file, for the outside checker.
        dd if="$f" of="$work/vol.img" bs="$b" skip="$start" status=none
        fsck.fat -n "$work/vol.img" >"$work/fsck" 2>&1 || { cat "$work/fsck" >&2; fail "fsck ($args)"; }
    done
    # Images of 2.5 MiB on a 13 MiB player: the new allocation leaves its data drive 2816
    # sectors, too few for FAT16; found from the present table, before the erase.
    rm -rf "$work/p"
    "$sim" create "$work/p" --capacity-mib 13 >/dev/null
    mkdir "$work/w"
    { head -c 96 "$sample"; head -c $(((5 << 19) - 96)) /dev/zero; } >"$work/w/firmware.sb"
    state "$work/p" >"$work/before"
    run 171 "$work/w" --sim "$work/p" /autoall /log "$work/run.txt"
    logged "$work/run.txt" "The data drive would have 2816 sectors of 512 bytes"
    unchanged "$work/p" "$work/before"
    ;;
samelines)
    # Two identical players, one after the other on this machine: the same log.
    for n in 1 2; do
        "$sim" create "$work/p$n" >/dev/null
        run 0 "$work" --sim "$work/p$n" /autoall /log "$work/run$n.txt"
        log_lines "$work/run$n.txt" >"$work/lines$n"
    done
    diff "$work/lines1" "$work/lines2" >&2 || fail "two identical runs logged differently"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "ok: $case_name"
