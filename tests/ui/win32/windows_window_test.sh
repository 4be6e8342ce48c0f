#!/usr/bin/env bash
# rkupdater.exe's window under Wine and Xvfb, as a user meets it, driven by window messages
# (rk_win32_drive): the standard layout used by hand (a question answered No and Yes, Start, the
# run followed to Complete, Close), the advanced layout's details after the search and then a
# whole update with /autoall, the minimal layout's About box and its coming back to Ready after a
# device change, and the advanced layout in Japanese. Each run's exit code is 0 and each update's
# log ends the run with Complete; pictures of the layouts land in PICTURES.
#   windows_window_test.sh WINE DRIVE_EXE RKUPDATER_EXE RKSIM_EXE STRINGS_DIR PICTURES PREFIX
#                          VIEW_TESTS_EXE
# The view's own suite (VIEW_TESTS_EXE), which needs a display too, runs first.
# Runs in a Wine prefix of its own (PREFIX, made on the first run, about 5 s) with a Wine server
# of its own: the lane's server draws nowhere (it started without a display), and this one
# draws on this test's display and has the CJK font linked in.
set -euo pipefail
wine=$1 drive=$2 up=$3 sim=$4 strings=$5 pictures=$6 prefix=$7 view_tests=$8
[ -n "${DISPLAY:-}" ] || { echo "skipped: no display (run under xvfb-run)"; exit 77; }
work=$(mktemp -d)
fail() { echo "FAIL: $*" >&2; exit 1; }
winpath() { echo "Z:${1//\//\\}"; }
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot --init >/dev/null 2>&1 </dev/null || true
    "$wineserver" -w
    [ -f "$WINEPREFIX/system.reg" ] || fail "no Wine prefix could be made in $WINEPREFIX"
fi
# A desktop window of Wine's own draws the title bars (Xvfb has no window manager); the dialog
# fonts fall back to the CJK font for the characters they lack.
link='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink'
for face in Tahoma "Microsoft Sans Serif" "MS Shell Dlg" "MS Shell Dlg 2"; do
    "$wine" reg add "$link" /v "$face" /t REG_MULTI_SZ /d "wqy-microhei.ttc,WenQuanYi Micro Hei" \
        /f >/dev/null 2>&1 </dev/null
done
"$wine" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1 </dev/null
"$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1200x900 /f \
    >/dev/null 2>&1 </dev/null
# Read when the server starts: this one, made by the commands above, ends first.
"$wineserver" -w
mkdir -p "$pictures"

# A string of a language's table, as the data file has it (no escapes in the ones used here).
text() { sed -n "s/^$2 \"\(.*\)\"\$/\1/p" "$strings/$1.txt"; }
caption=$(text en 4003)
[ -n "$caption" ] || fail "no product title in $strings/en.txt"

player() {
    "$wine" "$sim" create "$(winpath "$work/$1")" >/dev/null 2>&1 </dev/null || fail "rksim.exe create $1"
}
run() {  # NAME SCENARIO DRIVER-OPTIONS... -- RKUPDATER-ARGS...
    local name=$1
    shift
    echo "== $name"
    local got=0
    (cd "$work" && "$wine" "$drive" "$@") >"$work/$name.out" 2>&1 </dev/null || got=$?
    tr -d '\r' <"$work/$name.out"
    [ "$got" -eq 0 ] || fail "$name: the driver exited $got"
}
complete() {  # LOG: the run ended with Complete
    tr -d '\r' <"$work/$1" | grep -q '^.*: \*Complete$' || { tail -20 "$work/$1" >&2; fail "$1 has no Complete"; }
}

echo "== the view's suite"
got=0
"$wine" "$view_tests" >"$work/view.out" 2>&1 </dev/null || got=$?
tr -d '\r' <"$work/view.out" | grep -E '^\[  (PASSED|FAILED|SKIPPED) |^\[==========\]|FAILED' || true
grep -q '^\[  PASSED  \] [1-9]' "$work/view.out" || { tr -d '\r' <"$work/view.out" >&2; fail "the view's suite"; }
[ "$got" -eq 0 ] || { tr -d '\r' <"$work/view.out" >&2; fail "the view's suite exited $got"; }
if grep -q '^\[  SKIPPED \]' "$work/view.out"; then fail "the view's suite skipped cases on a display"; fi

# The program's data of these runs in a folder of their own, not the prefix's (Wine sets
# LOCALAPPDATA itself), so that no run meets another's saves.
host_data=(--host-data "$(winpath "$work/data")")
player p1
run standard interactive --caption "$caption" --picture "$(winpath "$pictures/standard.png")" \
    -- "$up" --sim "$(winpath "$work/p1")" "${host_data[@]}" /std /log "$(winpath "$work/standard.log")"
complete standard.log

player p2
# The advanced layout's details panel shows the player's chip id (1065) after the search.
run advanced idle --caption "$caption" --filled 1065 --picture "$(winpath "$pictures/advanced.png")" \
    -- "$up" --sim "$(winpath "$work/p2")" "${host_data[@]}" /adv
run autoall autoall --caption "$caption" \
    -- "$up" --sim "$(winpath "$work/p2")" "${host_data[@]}" /adv /autoall /log "$(winpath "$work/autoall.log")"
complete autoall.log

player p3
run minimal idle --caption "$caption" --about-caption "$(text en 4004)" \
    --picture "$(winpath "$pictures/minimal.png")" \
    -- "$up" --sim "$(winpath "$work/p3")" "${host_data[@]}" /min

start_ja=$(text ja 3146)
[ -n "$start_ja" ] || fail "no Japanese text for Start"
LANG=ja_JP.UTF-8 run japanese idle --caption "$caption" \
    --picture "$(winpath "$pictures/advanced-ja.png")" -- "$up" --sim "$(winpath "$work/p3")" "${host_data[@]}" /adv
tr -d '\r' <"$work/japanese.out" | grep -qF "start button: \"$start_ja\"" ||
    fail "Start does not read \"$start_ja\" in Japanese"
echo "pictures in $pictures"
