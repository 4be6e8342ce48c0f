#!/bin/bash
# rksim end to end: create a factory-fresh player, show it, flip it through every form, fault it.
set -eu
rksim="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$rksim" create "$dir/p" --capacity-mib 16 --recovery hid
"$rksim" show "$dir/p" | grep -q "form:        hostlink"
"$rksim" show "$dir/p" | grep -q "DRM/LICENSE2.HDS"
for form in limited updater recovery hid mtp unplugged hostlink; do
    "$rksim" change "$dir/p" --form "$form"
    "$rksim" show "$dir/p" | grep -q "form:        $form"
done
"$rksim" unplug "$dir/p"
[ "$("$rksim" plug "$dir/p")" = hostlink ]
"$rksim" change "$dir/p" --corrupt-image 0x50 2>/dev/null || "$rksim" change "$dir/p" --corrupt-image 80
"$rksim" unplug "$dir/p"
[ "$("$rksim" plug "$dir/p")" = hid ]  # a torn application image boots the boot ROM
"$rksim" fault "$dir/p" --kind unplug-after-bytes --bytes 4096
"$rksim" show "$dir/p" | grep -q "unplug-after-bytes on scsi"
"$rksim" fault "$dir/p" --clear
"$rksim" change "$dir/p" --set chipId=0x1234 --set hostlinkProtocol=3.0
"$rksim" show "$dir/p" | grep -q "chipId .*0x1234"
if "$rksim" change "$dir/p" --set noSuchSetting=1 2>/dev/null; then exit 1; fi
if "$rksim" show "$dir/missing" 2>/dev/null; then exit 1; fi
echo "rksim forms: ok"
