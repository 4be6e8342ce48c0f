#!/usr/bin/env bash
# tests/support/need_tools.sh: a missing program stops the test naming its package from the
# lists; a present one passes silently.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/need_tools.sh"
empty=$(mktemp -d)
trap 'rmdir "$empty"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# expect WANT_RC WANT_STDERR PATH PROGRAM... — need_tools in a subshell with that PATH.
expect() {
    local want_rc=$1 want=$2 path=$3 got rc
    shift 3
    got=$( (PATH=$path need_tools "$@") 2>&1)
    rc=$?
    if [ "$rc" != "$want_rc" ] || [ "$got" != "$want" ]; then
        fail "need_tools $* with PATH=$path: exit $rc, said '$got'; want $want_rc, '$want'"
    fi
}

# mtools lives in /usr/bin: a PATH of an empty folder hides it (the search adds only sbin).
expect 1 "tool mdir missing: install the Debian package mtools (scripts/setup.sh installs every listed package)" \
    "$empty" mdir
expect 1 "tool rk-no-such-program missing: no list in scripts/packages.d names its Debian package; add it there
tool mdir missing: install the Debian package mtools (scripts/setup.sh installs every listed package)" \
    "$empty" rk-no-such-program mdir
expect 0 "" "$PATH" mdir fsck.fat mkfs.fat
[ "$failed" = 0 ] && echo "need_tools: ok"
exit "$failed"
