#!/usr/bin/env bash
# scripts/check-packages.sh against this build: it passes with the project's lists, fails naming
# a package taken out of them, and names every one of the packages the host layer and the tools
# need when all of them are out (one that another pulls in is marked so).
#   check_packages_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
check=$src/scripts/check-packages.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# lists_without NAME PACKAGE... — a copy of the lists in $work/NAME without those packages.
lists_without() {
    local name=$1 list p
    shift
    mkdir "$work/$name"
    for list in "$src"/scripts/packages.d/*.txt; do
        cp "$list" "$work/$name/"
        for p in "$@"; do
            sed -i -E "/^[[:space:]]*$p([[:space:]#]|\$)/d" "$work/$name/${list##*/}"
        done
    done
    for p in "$@"; do
        if sed 's/#.*//' "$work/$name"/*.txt | awk '{print $1}' | grep -qxF "$p"; then
            fail "$p is still in the copied lists"
        fi
    done
}

# run NAME [--used] — the check on this build with the lists of $work/NAME; sets out and rc.
run() {
    out=$(bash "$check" ${2:+"$2"} "$build" "$work/$1"/*.txt 2>&1)
    rc=$?
}

lists_without full
run full --used
if [ "$rc" != 0 ]; then
    fail "the project's lists do not cover this build (exit $rc)"
    echo "$out"
fi
# Headers count: the C library's headers are no link or CMake input; the toolchain brings them.
if ! grep -qE '^  libc6-dev +needed by the lists +/usr/include/' <<<"$out"; then
    fail "the C library's headers are not seen as coming with the toolchain"
    echo "$out"
fi

lists_without no-udev libudev-dev
run no-udev
missing=$(sed -n 's/^  \([a-z0-9][^ ]*\) .* e\.g\. .*/\1/p' <<<"$out")
if [ "$rc" != 1 ] || [ "$missing" != libudev-dev ]; then
    fail "without libudev-dev: exit $rc, missing '${missing//$'\n'/ }' (want 1, libudev-dev)"
    echo "$out"
fi

six=(nlohmann-json3-dev libcli11-dev libusb-1.0-0-dev libhidapi-dev libmtp-dev libudev-dev)
lists_without none-of-six "${six[@]}"
run none-of-six
before=$failed
[ "$rc" = 1 ] || fail "without the six: exit $rc, want 1"
for p in "${six[@]}"; do
    grep -qE "^  $p +e\.g\. /" <<<"$out" || fail "without the six: $p is not named"
done
grep -qE '^  libusb-1\.0-0-dev +e\.g\. .*\(comes with libmtp-dev\)$' <<<"$out" ||
    fail "without the six: libusb-1.0-0-dev is not marked as coming with libmtp-dev"
[ "$failed" = "$before" ] || echo "$out"

# Not a build folder: bad use, not a verdict.
bash "$check" "$work" "$src"/scripts/packages.d/*.txt >/dev/null 2>&1
rc=$?
[ "$rc" = 2 ] || fail "a folder without a build: exit $rc, want 2"

[ "$failed" = 0 ] && echo "check-packages: ok"
exit "$failed"
