#!/bin/sh
# The Windows host under Wine against the real kernel's disk of a player served by rkgadget:
# how far the calls of the Windows host get when Wine maps a drive letter onto the Linux disk.
# Not part of CI; run it from the host with
#   RK_VM_MEMORY=1536 bash scripts/vm-lane.sh --build build-vmlane scripts/vm/guest-wine.sh \
#       [WIN [update]]
# where WIN (default build-win) is the Windows build folder of the worktree (its rkupdater.exe,
# rkwinprobe.exe and the Wine prefix the Windows lane made); "update" leaves out the kernel's
# own answers and the probes. Steps: the kernel's answer to a vendor command on each node; the
# probe with D: on the disk's block node and on its SCSI generic node; a whole
# `rkupdater.exe --console /autoall` of a player in its normal form, then of one in its
# updater form. Each step's output goes to the result share (build-vm/out: wine-*.out,
# wine-*.err, wine-*.log, probe-*.strace, rkgadget.log) and its key lines to the console.
# Exit status: the probe's on the generic node (0: the volume opened, INQUIRY and the vendor
# command came back GOOD), 0 with "update"; the updates' outcomes are reported, not judged.
set -u
. scripts/vm/lib.sh
win=$(pwd)/${1:-build-win}
only=${2:-}  # "update": the whole update alone, without the kernel's answers and the probes
sim=$b/tools/rksim/rksim
wine=/usr/lib/wine/wine64
dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
pfx=/tmp/home/wine
mnt=/tmp/wine-d
for f in "$win/app/rkupdater.exe" "$win/tools/rkwinprobe/rkwinprobe.exe" "$win/wine-prefix/system.reg"; do
    [ -f "$f" ] || { say "missing $f (build the Windows lane first)"; exit 2; }
done
finish() {
    stop_gadget || say "rkgadget exit $?"
    dmesg > "$RK_VM_OUT/dmesg.txt" 2>&1
    gadget_summary
    exit "$1"
}

mkdir -p /tmp/home/run && chown -R $user:$user /tmp/home && chmod 0700 /tmp/home/run
start_udevd || { say "udevd did not start"; exit 12; }

# The prefix: the Windows lane's, copied to the guest's tmpfs. Wine copies its own libraries
# into system32 (some 630 MB); those are links to the shared /usr here, the rest is copied.
t0=$(uptime_s)
mkdir -p "$pfx"
(cd "$win/wine-prefix" && tar cf - --exclude='./drive_c/windows/system32/*' .) | tar xf - -C "$pfx"
for f in "$win/wine-prefix/drive_c/windows/system32/"*; do
    n=${f##*/}
    if [ -f "$f" ] && [ -f "$dlls/$n" ]; then ln -s "$dlls/$n" "$pfx/drive_c/windows/system32/$n"
    else cp -a "$f" "$pfx/drive_c/windows/system32/"; fi
done
rm -f "$pfx"/dosdevices/[d-y]:*
chown -R $user:$user "$pfx"
say "prefix copied in $(since "$t0") s: $(du -sh "$pfx" | cut -f1)"

fast="--set janusInitMs=2000 --set dataStoreInitMs=1000"
"$sim" create /tmp/p1 $fast > /dev/null || { say "rksim create failed"; exit 10; }
"$sim" create /tmp/p2 --form updater $fast > /dev/null || { say "rksim create failed"; exit 10; }

# plug DIR FORM: the player served and D: mapped onto its disk: d:: the whole disk by its place
# on the bus (a command goes to the disk, not to a partition), d: its FAT volume mounted for
# the user.
plug() {
    local l part
    umount "$mnt" 2>/dev/null
    start_gadget "$1"
    wait_disk "$2" || finish 11
    disk=
    for l in /dev/disk/by-path/*; do
        case "$l" in *-part*) ;; *) disk=$l ;; esac
    done
    [ -n "$disk" ] || { ls -l /dev/disk/by-path/ | sed 's/^/guest: /'; say "no disk by path"; finish 11; }
    say "disk $disk -> $(readlink -f "$disk")"
    ls -l /dev/sd* /dev/sg* | sed 's/^/guest: /'
    part=$(ls /dev/sd*1 2>/dev/null | head -1)
    mkdir -p "$mnt"
    if [ -n "$part" ] && mount -t vfat -o uid=$user,gid=$user "$part" "$mnt" 2>/dev/null; then
        say "volume $part mounted on $mnt"
    else
        say "no FAT volume mounted; d: is an empty folder"
    fi
    rm -f "$pfx/dosdevices/d:" "$pfx/dosdevices/d::"
    ln -s "$mnt" "$pfx/dosdevices/d:"
    ln -s "${raw:-$disk}" "$pfx/dosdevices/d::"
    chown -h $user:$user "$pfx/dosdevices/d:" "$pfx/dosdevices/d::"
}
plug /tmp/p1 hostlink

# wine_run NAME LIMIT PROGRAM ARGS...: as the user, output kept as wine-NAME.out/.err.
wine_run() {
    local name=$1 rc t
    t=$(uptime_s)
    limit=$2
    shift 2
    (cd /tmp/home && limit=$limit as_user env WINEPREFIX="$pfx" WINEDEBUG="${WINEDEBUG:--all}" \
        WINEDLLOVERRIDES="mscoree,mshtml=" "$@" > "$RK_VM_OUT/wine-$name.out" \
        2> "$RK_VM_OUT/wine-$name.err" < /dev/null)
    rc=$?
    say "$name: exit $rc after $(since "$t") s"
    return $rc
}
mark() {  # mark: where rkgadget's log is now, for the commands of the next step
    wc -l < "$RK_VM_OUT/rkgadget.log"
}
commands_since() {  # commands_since MARK: the commands the gadget saw after it
    tail -n +"$(($1 + 1))" "$RK_VM_OUT/rkgadget.log" |
        sed -n 's/^rkgadget: lun [0-9]* op \([^ ]*\) \([a-z]*\) .*-> \(status [0-9]*\|gone\|no answer\).*/\1 \2 \3/p' |
        sort | uniq -c | sed 's/^ */guest:   gadget saw: /'
}

# The kernel's own answer, without Wine, to a vendor command on each node as the user (the
# disk's and the generic one) and as root: the block layer passes only known commands from a
# user, whatever the open mode; the generic node passes any command when opened for writing.
sg=/dev/$(ls /sys/class/scsi_generic | head -1)
if [ "$only" != update ]; then
vendor="c0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
for who in user root; do
    for node in "$(readlink -f "$disk")" "$sg"; do
        if [ $who = user ]; then
            out=$(limit=20 as_user sg_raw -r 2 "$node" $vendor 2>&1)
        else
            out=$(sg_raw -r 2 "$node" $vendor 2>&1)
        fi
        say "kernel: vendor command on $node as $who: $(echo "$out" | grep -iE 'status|error|denied|not permitted|received' | head -2 | tr '\n' ' ')"
    done
done
fi

# 0. Wine starts at all (its server and services, under TCG); D: is then declared a floppy
# drive, Wine's way of making a letter removable (GetDriveType 2), which the program asks of
# every letter it tries.
wine_run start 240 "$wine" cmd.exe /c echo wine-runs
say "start: $(tr -d '\r' < "$RK_VM_OUT/wine-start.out")"
wine_run drive-type 60 "$wine" reg add 'HKLM\Software\Wine\Drives' /v d: /t REG_SZ /d floppy /f

# probe NAME: the probe of D:, with Wine's traces of its volume code and the system calls made
# on the disk; the probe's lines, the commands the gadget saw and the SG_IO calls on the console.
probe() {
    local m rc
    m=$(mark)
    WINEDEBUG=err+all,warn+ntdll,+mountmgr wine_run "probe-$1" 180 \
        strace -f -qq -e trace=openat,ioctl -o "/tmp/home/probe-$1.strace" \
        "$wine" "$win/tools/rkwinprobe/rkwinprobe.exe" D
    rc=$?
    tr -d '\r' < "$RK_VM_OUT/wine-probe-$1.out" | sed 's/^/guest: /'
    commands_since "$m"
    grep -a 'SG_IO\|dosdevices/d:' "/tmp/home/probe-$1.strace" | grep -v ENOENT |
        sed 's/^[0-9]* *//; s/\(cmdp="[^"]*"\).*\(= .*\)$/\1 ... \2/' |
        sort | uniq -c | cut -c1-200 | sed 's/^/guest:   strace: /'
    cp "/tmp/home/probe-$1.strace" "$RK_VM_OUT/" 2>/dev/null
    return $rc
}

# 1-2. The probe with D: on the disk's block node, then on the disk's SCSI generic node (a link
# kept pointing at the gadget's sg node, which may change when the player comes back in
# another form).
probe_disk=- probe_sg=-
[ "$only" = update ] || { probe disk; probe_disk=$?; }
ln -sfn "$sg" /tmp/wine-sg
( while :; do
      for n in /sys/class/scsi_generic/sg*; do
          [ -e "$n" ] && ln -sfn "/dev/${n##*/}" /tmp/wine-sg.new && mv -T /tmp/wine-sg.new /tmp/wine-sg
          break
      done
      sleep 0.2
  done ) &
keeper=$!
raw=/tmp/wine-sg
rm -f "$pfx/dosdevices/d::" && ln -s "$raw" "$pfx/dosdevices/d::"
chown -h $user:$user "$pfx/dosdevices/d::"
[ "$only" = update ] || { probe sg; probe_sg=$?; }

# 3. Whole updates by the Windows program, D: on the generic node. The program runs from the
# guest's tmpfs: run from the 9p share, its read-only data and import table read as zeros once
# Wine had mapped it, and it died at its first instruction.
cp "$win/app/rkupdater.exe" /tmp/home/rkupdater.exe && chown $user:$user /tmp/home/rkupdater.exe
update() {  # update NAME DIR: one run; the player afterwards as its own reader sees it
    local m rc tag
    m=$(mark)
    WINEDEBUG=err+all wine_run "$1" 300 "$wine" /tmp/home/rkupdater.exe --console /autoall \
        /log "C:\\$1.txt"
    rc=$?
    tr -d '\r' < "$RK_VM_OUT/wine-$1.out" | tail -4 | sed 's/^/guest:   /'
    grep -E 'Unsupported|stub' "$RK_VM_OUT/wine-$1.err" | sed 's/^[0-9a-f]*://' | sort | uniq -c |
        cut -c1-160 | sed 's/^/guest:   wine: /'
    cp "$pfx/drive_c/$1.txt" "$RK_VM_OUT/wine-$1.log" 2>/dev/null &&
        tr -d '\r' < "$RK_VM_OUT/wine-$1.log" | grep -E 'PASS|FAIL|Found|Failed|not connected|Formatting|Erasing' |
        grep -v 'Sending' | cut -c20- | tail -16 | sed 's/^/guest:   log: /'
    commands_since "$m"
    stop_gadget || say "rkgadget exit $?"
    "$sim" show "$2" > "$RK_VM_OUT/wine-$1.show"
    for tag in 0x50 0x60 0x70; do
        if grep -Eq "^ +[0-9]+ +1 $tag .* 2\.4\.117 +2\.4\.117 +written$" "$RK_VM_OUT/wine-$1.show"
        then say "$1: drive $tag holds the bound image"
        else say "$1: drive $tag lacks the bound image"; fi
    done
    say "$1: rkupdater.exe exit $rc; the player now: $(grep -m1 '^form:' "$RK_VM_OUT/wine-$1.show")"
}
update update-hostlink /tmp/p1
plug /tmp/p2 updater
update update-updater /tmp/p2
kill $keeper 2>/dev/null
umount "$mnt" 2>/dev/null
say "probe on the disk node: exit $probe_disk, on the generic node: exit $probe_sg"
[ "$probe_sg" = - ] && finish 0  # the updates alone: nothing judged
finish "$probe_sg"
