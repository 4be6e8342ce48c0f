#!/usr/bin/env bash
# Writes rkmkfat images for drive sizes across every edge of the layout rules (FAT12/FAT16 on each
# cluster size, FAT16/FAT32 at 2 GiB, the configured-FAT32 cluster edges, the large-drive
# translation; 8, 32 and 128 GiB drives; other sector sizes) and lets outside tools judge them:
# fsck.fat -n must find nothing to mend, and mdir must read the root directory and its label.
# Images are sparse files in a temporary directory, removed at the end.
#   check_rkmkfat_images.sh PATH/TO/rkmkfat
set -euo pipefail
rkmkfat=$1
export PATH=$PATH:/usr/sbin:/sbin
export MTOOLS_SKIP_CHECK=1
source "$(dirname "${BASH_SOURCE[0]}")/../support/need_tools.sh"
need_tools fsck.fat mdir truncate dd
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
img=$work/drive.img
vol=$work/volume.img
label=HALCYRA
checked=0
failed=0

fail() {
    echo "FAIL: $*"
    failed=$((failed + 1))
}

# The "key: value" lines of rkmkfat --print, read without starting a process per field.
declare -A layout
read_layout() {
    layout=()
    local line
    while IFS= read -r line; do
        [[ $line == *": "* ]] && layout["${line%%: *}"]=${line#*: }
    done <"$work/layout.txt"
}

# check SECTORS [rkmkfat options...]
check() {
    local t=$1
    shift
    local what="T=$t $*"
    if ! "$rkmkfat" "$img" --sectors "$t" --label "$label" --print "$@" >"$work/layout.txt"; then
        fail "$what: rkmkfat refused"
        return
    fi
    read_layout
    local b=${layout["sector size"]} s=${layout["partition start"]}
    local p=${layout["partition sectors (P)"]} end=${layout["metadata end"]}
    if [ "$(stat -c %s "$img")" != $((t * b)) ]; then
        fail "$what: image is not $t sectors of $b bytes"
    fi
    # fsck.fat takes no offset: the partition alone, as a sparse file of P sectors holding the
    # written sectors from the image (everything after them is zero in both).
    rm -f "$vol"
    truncate -s $((p * b)) "$vol"
    dd if="$img" of="$vol" bs=1M iflag=skip_bytes,count_bytes skip=$((s * b)) \
        count=$(((end - s) * b)) conv=notrunc,sparse status=none
    if ! fsck.fat -n "$vol" >"$work/fsck.txt" 2>&1; then
        fail "$what: fsck.fat"
        cat "$work/fsck.txt"
    fi
    if ! mdir -i "$img@@$((s * b))" :: >"$work/mdir.txt" 2>&1 ||
        [[ $(<"$work/mdir.txt") != *"Volume in drive : is $label"* ]]; then
        fail "$what: mdir"
        cat "$work/mdir.txt"
    fi
    checked=$((checked + 1))
}

# FAT12/FAT16 edge of each cluster size: P from 4085·f to about 4085·f + 96.
for t in 4208 4230 4260 4300 8200 8250 8300 8350 8400; do check $t; done
for f in 4 8 16 32 64; do
    for k in 0 50 100 150; do check $((4085 * f + k)); done
done
# FAT16/FAT32 on 64-sector clusters, and exactly 2 GiB.
for ((t = 4193600; t <= 4194800; t += 150)); do check $t; done
check 4194304
check 4194305
# Configured FAT32 from 256 MiB, across the 8-, 16- and 32-sector cluster edges.
for t in 524288 524289 524400 524600 1048434 1048500 1048600 2096864 2096900 2097000; do
    check $t --fs 2
done
# The examples of the layout rules.
check 30000
check 250000 --fs 2
check 1000000
check 1000000 --fs 1
check 1000000 --fs 2
check 7864320
# Large drives: the translation's edge, 8, 32 and 128 GiB.
for t in 16515071 16515072 16515073 16777216 67108864 268435456; do check $t; done
# Other sector sizes.
check 1000000 --sector-size 2048
check 500000 --sector-size 4096
check 2000000 --sector-size 1024 --fs 2
check 33554432 --sector-size 4096

# Refusals: a reason and a non-zero exit, no image.
refuse() {
    local expect=$1
    shift
    rm -f "$img"
    if "$rkmkfat" "$img" "$@" >"$work/out.txt" 2>&1; then
        fail "rkmkfat $* was not refused"
    elif ! grep -q "$expect" "$work/out.txt"; then
        fail "rkmkfat $*: no reason"
        cat "$work/out.txt"
    elif [ -e "$img" ]; then
        fail "rkmkfat $*: wrote an image"
    fi
}
refuse "no cluster size gives a FAT16 volume" --sectors 4000
refuse "0 or 1 sectors" --sectors 1
refuse "sector size" --sectors 100000 --sector-size 520
refuse "whole number" --sectors -5
refuse "label" --sectors 100000 --label "TWELVE CHARS"
refuse "label" --sectors 100000 --label "lower"

# The layout of a drive of 1,000,000 sectors.
"$rkmkfat" --print --sectors 1000000 >"$work/layout.txt"
for line in "file system: FAT16" "geometry: C=80 H=250 S=50" "sectors per cluster: 64" \
    "FAT size: 62" "root directory sectors: 64"; do
    grep -qx "$line" "$work/layout.txt" || fail "--print for 1,000,000 sectors lacks '$line'"
done

echo "$checked images checked, $failed failures"
[ "$failed" -eq 0 ] && [ "$checked" -ge 60 ]
