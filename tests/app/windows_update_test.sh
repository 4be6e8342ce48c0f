#!/usr/bin/env bash
# The Windows programs under Wine, as a user meets them: rksim.exe makes a factory-fresh player,
# rksim.exe makes a factory-fresh player, rkupdater.exe --console --sim updates it end to end in
# virtual time on the terminal, and the Linux rksim reads the player the Windows programs left
# (the same bytes on both systems). The window does the same in windows_window_test.sh.
set -euo pipefail
wine=$1 up=$2 sim=$3 linux_sim=$4
[ -x "$linux_sim" ] || { echo "skipped: no Linux rksim at $linux_sim (build the Linux tree)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
winpath() { echo "Z:${1//\//\\}"; }

got=0
"$wine" "$up" --version >"$work/out" 2>&1 </dev/null || got=$?
[ "$got" -eq 0 ] || fail "--version exited $got"
grep -q '^rkupdater 1\.785\.7\.009' "$work/out" || fail "version line: $(cat "$work/out")"

"$wine" "$sim" create "$(winpath "$work/p")" >/dev/null 2>&1 </dev/null || fail "rksim.exe create"
got=0
(cd "$work" && "$wine" "$up" --console --sim "$(winpath "$work/p")" /autoall /log "$(winpath "$work/run.txt")" \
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


