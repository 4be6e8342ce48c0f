#!/usr/bin/env bash
# rkupdater.exe on the Windows host under Wine, as a user without a player meets it: the host
# class is supported, the rights check passes, the search looks through SetupAPI, hid.dll and
# Windows Portable Devices, finds nothing (Wine shows none of the Linux machine's devices) and
# asks for the player (the recovery driver checked, and not offered unattended); an unattended
# second copy started then finds the first one holding the session's lock and ends at once with
# 192 (it did nothing), leaving the first one running.
#   windows_host_run_test.sh WINE RKUPDATER_EXE
set -euo pipefail
wine=$1 up=$2
work=$(mktemp -d)
first=
cleanup() {
    if [ -n "$first" ]; then kill "$first" 2>/dev/null || true; wait "$first" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/run.txt" ] && cat "$work/run.txt" >&2; exit 1; }
winpath() { echo "Z:${1//\//\\}"; }

(cd "$work" && exec "$wine" "$up" /autoall /log "$(winpath "$work/run.txt")" >"$work/out" 2>&1 \
    </dev/null) &
first=$!
# The program waits for a player without end: look for its request, then end it.
for _ in $(seq 1 600); do
    grep -q 'Please connect device' "$work/run.txt" 2>/dev/null && break
    kill -0 "$first" 2>/dev/null || fail "rkupdater.exe ended before asking for the player: $(cat "$work/out")"
    sleep 0.1
done
grep -q 'Please connect device' "$work/run.txt" || fail "no request for the player in 60 s"
grep -q 'Looking for any RKMP MSC, MTP, HID, or Recovery device' "$work/run.txt" ||
    fail "the search did not run"
! grep -q 'not supported' "$work/run.txt" || fail "the host was taken for an unsupported one"
# Wine's system holds no recovery driver package of the program's; nobody is asked in an
# unattended run.
grep -q 'The Player Recovery Device Class drivers are NOT installed.' "$work/run.txt" ||
    fail "no check of the recovery driver"
grep -q 'The recovery driver is not offered in an unattended run.' "$work/run.txt" ||
    fail "the recovery driver was offered in an unattended run"

got=0
(cd "$work" && "$wine" "$up" /autoall >"$work/second" 2>&1 </dev/null) || got=$?
[ "$got" -eq 192 ] || fail "the second copy exited $got, wanted 192: $(cat "$work/second")"
grep -q 'another copy of the program is running' "$work/second" ||
    fail "the second copy did not say why: $(cat "$work/second")"
kill -0 "$first" 2>/dev/null || fail "the first copy ended when the second started"
echo "ok"
