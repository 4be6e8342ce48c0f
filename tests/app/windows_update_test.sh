#!/usr/bin/env bash
# The Windows programs under Wine, as a user meets them.
#   update: rksim.exe makes a factory-fresh player, rkupdater.exe --console --sim updates it end
#     to end in virtual time on the terminal, and the Linux rksim reads the player the Windows
#     programs left (the same bytes on both systems). The window does the same in
#     windows_window_test.sh. The run keeps its data in a folder of its own (--host-data).
#   resume: an update cut by an unplug in the middle of the image writes, then a second process
#     finishes it from the saves the first one left in the program's data folder
#     (%LOCALAPPDATA%\rkupdater\simulated of the lane's Wine prefix, which no other test uses).
#   windows_update_test.sh WINE RKUPDATER_EXE RKSIM_EXE LINUX_RKSIM [update|resume]
set -euo pipefail
wine=$1 up=$2 sim=$3 linux_sim=$4 case_name=${5:-update}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
winpath() { echo "Z:${1//\//\\}"; }

if [ "$case_name" = resume ]; then
    # The case empties the prefix's data folder of simulated runs: the lane's own prefix only.
    [ -n "${WINEPREFIX:-}" ] || fail "WINEPREFIX is not set (the lane sets its own)"
    local_app=$("$wine" cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null </dev/null | tr -d '\r')
    local_dir=$(winepath -u "$local_app" 2>/dev/null || true)
    [ -n "$local_dir" ] && [ -d "$local_dir" ] ||
        fail "no data folder of the Wine prefix: '$local_app' -> '$local_dir'"
    simulated=$local_dir/rkupdater/simulated
    # Saves of an earlier run cut short here would belong to another player.
    rm -rf "$simulated"
    "$wine" "$sim" create "$(winpath "$work/p")" >/dev/null 2>&1 </dev/null || fail "rksim.exe create"
    "$wine" "$sim" fault "$(winpath "$work/p")" --kind unplug-after-bytes --bytes 3000000 \
        >/dev/null 2>&1 </dev/null || fail "rksim.exe fault"
    got=0
    (cd "$work" && "$wine" "$up" --console --sim "$(winpath "$work/p")" /autoall \
        /log "$(winpath "$work/cut.txt")" >"$work/out" 2>&1 </dev/null) || got=$?
    [ "$got" -ne 0 ] || { cat "$work/out" >&2; fail "the cut update exited 0"; }
    "$wine" "$sim" show "$(winpath "$work/p")" 2>/dev/null </dev/null | tr -d '\r' |
        grep -q '^form: *unplugged' || fail "the player was not cut off"
    [ -n "$(find "$simulated" -type f 2>/dev/null)" ] ||
        fail "the cut run left nothing in $simulated"
    "$wine" "$sim" fault "$(winpath "$work/p")" --clear >/dev/null 2>&1 </dev/null || fail "fault --clear"
    "$wine" "$sim" plug "$(winpath "$work/p")" >/dev/null 2>&1 </dev/null || fail "rksim.exe plug"
    got=0
    (cd "$work" && "$wine" "$up" --console --sim "$(winpath "$work/p")" /autoall \
        /log "$(winpath "$work/resume.txt")" >"$work/out" 2>&1 </dev/null) || got=$?
    [ "$got" -eq 0 ] || { cat "$work/out" >&2; tail -30 "$work/resume.txt" >&2; fail "the second run exited $got"; }
    grep -q 'Resuming the unfinished update of this player' "$work/resume.txt" ||
        { tail -30 "$work/resume.txt" >&2; fail "the second process did not resume"; }
    [ -z "$(find "$simulated/saves" -type f 2>/dev/null)" ] || fail "saves left after the finished update"
    # The licence files the first process saved are back on the player.
    "$wine" "$sim" show "$(winpath "$work/p")" 2>/dev/null </dev/null | tr -d '\r' >"$work/show"
    for f in LICENSE1.HDS DRM/LICENSE2.HDS; do
        grep -qE "^ +$f +[0-9]+$" "$work/show" || { cat "$work/show" >&2; fail "$f is not back"; }
    done
    echo "ok"
    exit 0
fi

[ -x "$linux_sim" ] || { echo "skipped: no Linux rksim at $linux_sim (build the Linux tree)"; exit 77; }

got=0
"$wine" "$up" --version >"$work/out" 2>&1 </dev/null || got=$?
[ "$got" -eq 0 ] || fail "--version exited $got"
grep -q '^rkupdater 1\.785\.7\.009' "$work/out" || fail "version line: $(cat "$work/out")"

"$wine" "$sim" create "$(winpath "$work/p")" >/dev/null 2>&1 </dev/null || fail "rksim.exe create"
got=0
(cd "$work" && "$wine" "$up" --console --sim "$(winpath "$work/p")" --host-data "$(winpath "$work/data")" \
    /autoall /log "$(winpath "$work/run.txt")" \
    >"$work/out" 2>&1 </dev/null) || got=$?
[ "$got" -eq 0 ] || { cat "$work/out" >&2; fail "the update exited $got, wanted 0"; }
tr -d '\r' <"$work/out" | grep -q '^Complete (0)$' || { cat "$work/out" >&2; fail "no result line"; }
grep -q 'Complete' "$work/run.txt" || fail "the log has no end of the run"

# The player holds the bound images (version 2.4.117) in its three application drives.
"$linux_sim" show "$work/p" >"$work/show"
for tag in 0x50 0x60 0x70; do
    grep -E "^ +[0-9]+ +1 $tag .* 2\.4\.117 +2\.4\.117 +written$" "$work/show" >/dev/null ||
        { cat "$work/show" >&2; fail "drive $tag lacks the bound image"; }
done


