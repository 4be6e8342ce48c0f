#!/usr/bin/env bash
# Builds the Debian package with CPack, checks its control data and contents, unpacks it into a
# scratch root, and installs and removes it there with dpkg (its maintainer scripts do nothing
# under a foreign root), and runs the program's --version from the scratch root.
#   check_deb.sh BUILD_DIR RKACCESSRULES [noprogram]
# "noprogram": the build has no rkupdater (the package then carries no program).
set -euo pipefail
build=$1
rkaccessrules=$2
with_program=1
[ "${3:-}" = noprogram ] && with_program=0

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cpack -G DEB -B "$scratch/out" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb=$(ls "$scratch"/out/rkupdater_*.deb)
echo "built $(basename "$deb")"

fail() { echo "FAIL: $*"; exit 1; }
info=$(dpkg-deb --field "$deb" Package Version Architecture Section Recommends)
grep -q '^Package: rkupdater$' <<<"$info" || fail "package name"
grep -q '^Recommends: .*pkexec' <<<"$info" || fail "pkexec not recommended"

contents=$(dpkg-deb --contents "$deb")
files=(./usr/lib/udev/rules.d/70-rkupdater.rules ./usr/share/applications/rkupdater.desktop
    ./usr/share/icons/hicolor/scalable/apps/rkupdater.svg ./usr/share/man/man1/rkupdater.1.gz)
[ "$with_program" = 1 ] && files+=(./usr/bin/rkupdater)
files+=(./usr/share/doc/rkupdater/changelog.gz)
for f in "${files[@]}"; do
    grep -q " $f\$" <<<"$contents" || fail "$f missing from the package"
done
# Every file root-owned, nothing writable by others.
if awk '{ if ($2 != "root/root" || substr($1, 9, 1) == "w") print }' <<<"$contents" | grep .; then
    fail "files with foreign owners or world-writable"
fi

# Lintian, where the package can follow it. Not followed: the copyright file waits for the
# project's licence, which is not the package's to choose.
if command -v lintian >/dev/null; then
    lintian --no-cfg --fail-on error,warning --suppress-tags no-copyright-file "$deb" \
        >"$scratch/lintian.log" 2>&1 || { cat "$scratch/lintian.log"; fail "lintian"; }
    grep -v '^running with root privileges' "$scratch/lintian.log" || true
fi

root=$scratch/root
mkdir -p "$root"
dpkg -x "$deb" "$root"
"$rkaccessrules" --check "$root/etc/udev/rules.d" "$root/usr/lib/udev/rules.d" >/dev/null ||
    fail "the packaged rules are not the program's own"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$root/usr/share/applications/rkupdater.desktop"
fi
zcat "$root/usr/share/man/man1/rkupdater.1.gz" | groff -man -Tutf8 -ww -z ||
    fail "manual page warnings"

# Install and remove with dpkg into an empty system root.
sysroot=$scratch/sysroot
mkdir -p "$sysroot/var/lib/dpkg/info" "$sysroot/var/lib/dpkg/updates"
touch "$sysroot/var/lib/dpkg/status"
dpkg --root="$sysroot" --force-script-chrootless --force-depends --log=/dev/null \
    -i "$deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg -i"; }
dpkg --root="$sysroot" -s rkupdater | grep -q '^Status: install ok installed' ||
    fail "not installed in the scratch root"
test -f "$sysroot/usr/lib/udev/rules.d/70-rkupdater.rules" || fail "rules not installed"
if [ "$with_program" = 1 ]; then
    version=$("$sysroot/usr/bin/rkupdater" --version) || fail "rkupdater --version"
    [ "$version" = "rkupdater $(dpkg-deb --field "$deb" Version)" ] ||
        fail "the installed program says '$version'"
    echo "$version"
fi
dpkg --root="$sysroot" --force-script-chrootless --log=/dev/null -P rkupdater \
    >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg -P"; }
left=$(find "$sysroot" -path "$sysroot/var/lib/dpkg" -prune -o -type f -print)
[ -z "$left" ] || fail "files left after removal: $left"
echo "ok: package builds, unpacks, installs and purges cleanly"
