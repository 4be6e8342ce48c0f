#!/bin/sh
# The VM lane's guest run, one boot: the Linux host's tests and whole updates against the real
# kernel, each player served by rkgadget (dummy_udc.0 normal firmware, mass storage or MTP,
# .1 updater firmware, .2 boot ROM, bulk or HID). Runs as root in the guest's /usr world; the tests and the updater run as an
# ordinary user, each within a time limit. The first step that fails ends the run at once with
# its reason on the console (exit status: that step's); 0 when every step passed.
set -u
. scripts/vm/lib.sh
sim=$b/tools/rksim/rksim
up=$b/app/rkupdater
# finish STATUS: the logs and results out, the summary on the console, and the end.
finish() {
    stop_gadget || say "rkgadget exit $?"
    cp /tmp/home/*.xml /tmp/home/*.txt "$RK_VM_OUT/" 2>/dev/null
    dmesg > "$RK_VM_OUT/dmesg.txt" 2>&1
    gadget_summary
    exit "$1"
}
# fail STATUS WHAT: ends the run at once.
fail() {
    say "FAILED: $2"
    if [ -f "$abort_note" ]; then sed 's/^guest: //; s/^/guest:   /' "$abort_note"; fi
    finish "$1"
}
step() {  # step NAME STATUS
    [ "$2" -eq 0 ] || fail "$2" "step $1 (exit $2)"
    say "step $1: ok"
}
tests() {  # tests FILTER: the host's tests against the real kernel, as the user
    local rc
    limit=180 as_user env RK_VM_OUT=/tmp/home RK_VM_CONTROL=$ctl \
        "$b/tests/platform/linux_vm_tests" --gtest_filter="$1" \
        --gtest_output="xml:/tmp/home/${1%%.*}.xml" > /tmp/tests.out 2>&1
    rc=$?
    grep -v '^\[       OK \]' /tmp/tests.out
    return $rc
}
# run_updater NAME: one `rkupdater --console /autoall /format` of the player served now, as
# the user, its output and log kept under NAME; its exit status.
run_updater() {
    local t0 rc monitor
    t0=$(uptime_s)
    # What the kernel and udev told, for the record (the host's own view comes from udev).
    udevadm monitor --kernel --udev -s block -s usb/usb_device -s scsi_generic \
        > "$RK_VM_OUT/$2.udev" 2>&1 &
    monitor=$!
    (cd /tmp/home && limit=300 as_user "$up" --console /autoall /format \
        /log "/tmp/home/$1.txt" > "$RK_VM_OUT/$1.out" 2> "$RK_VM_OUT/$1.err" < /dev/null)
    rc=$?
    kill $monitor
    say "$1: rkupdater exit $rc after $(since "$t0") s; $(tail -1 "$RK_VM_OUT/$1.out")"
    cp "/tmp/home/$1.txt" "$RK_VM_OUT/" 2>/dev/null
    return $rc
}
# update DIR NAME: run_updater NAME; then the player (its gadget stopped) must hold the bound
# images (version 2.4.117) in its three application drives, be back in its normal form and hold
# the FAT volume the run's format made.
update() {
    local rc
    run_updater "$2"
    rc=$?
    if [ $rc -ne 0 ]; then
        tail -12 "/tmp/home/$2.txt" 2>/dev/null | sed "s/^/guest:   $2 log: /"
        return $rc
    fi
    stop_gadget || { say "$2: rkgadget exit $?"; return 23; }
    "$sim" show "$1" > "$RK_VM_OUT/$2.show" || return 20
    for tag in 0x50 0x60 0x70; do
        grep -Eq "^ +[0-9]+ +1 $tag .* 2\.4\.117 +2\.4\.117 +written$" "$RK_VM_OUT/$2.show" ||
            { say "$2: drive $tag lacks the bound image"; return 21; }
    done
    grep -q "hostlink" "$RK_VM_OUT/$2.show" || { say "$2: not back in its normal form"; return 22; }
    # The format's volume, as the player's own reader of FAT sees it.
    grep -q '^  FAT "' "$RK_VM_OUT/$2.show" || { say "$2: no FAT volume after the format"; return 26; }
}

mkdir -p /tmp/home/run && chown -R $user:$user /tmp/home && chmod 0700 /tmp/home/run
start_udevd || fail 12 "udevd did not start"
start_disk_service
# The player's own initialisation times, shortened: the lane is about the host.
fast="--set janusInitMs=2000 --set dataStoreInitMs=1000"
"$sim" create /tmp/p1 $fast > /dev/null || fail 10 "rksim create"
"$sim" create /tmp/p2 --form recovery $fast > /dev/null || fail 10 "rksim create"
"$sim" create /tmp/p3 $fast > /dev/null || fail 10 "rksim create"
"$sim" create /tmp/p4 --form hid --recovery hid $fast > /dev/null || fail 10 "rksim create"
"$sim" create /tmp/p6 --form mtp $fast > /dev/null || fail 10 "rksim create"
# The third player never answers one vendor command (sub-command 0x30, the chip id) and leaves
# the bus 2 MiB into its transfers, which the fault tests reach with their own write.
"$sim" fault /tmp/p3 --kind timeout --target scsi --opcode 0xC0 --sub 0x30 > /dev/null ||
    fail 10 "rksim fault"
"$sim" fault /tmp/p3 --kind unplug-after-bytes --bytes 2097152 > /dev/null || fail 10 "rksim fault"

# 1. The host finds a factory-fresh player and reaches it through SG_IO.
start_gadget /tmp/p1
wait_disk hostlink || fail 11 "the first player's disk did not come up"
ls -l /dev/sd* /dev/sg* | sed 's/^/guest: /'
tests 'LinuxVmTest.*'
step host $?
# 2. A whole update of that player, found in its normal form.
update /tmp/p1 hostlink
step update-hostlink $?
# 3. A whole update of a player found as the boot ROM's recovery device.
start_gadget /tmp/p2
wait_form recovery || fail 11 "the second player did not come up as the boot ROM"
update /tmp/p2 recovery
step update-recovery $?
# 4. The same for a player whose boot ROM is a HID device; the download goes through hidraw
# with the report lengths the host reads from the real kernel's report descriptor (about 4,700
# reports of 65 bytes: 7 s on a loaded machine, against the updater's 60 s wait).
start_gadget /tmp/p4
wait_form hid || fail 11 "the fourth player did not come up as the boot ROM's HID device"
ls -l /dev/hidraw* | sed 's/^/guest: /'
update /tmp/p4 hid
step update-hid $?
# 5. A player whose normal firmware shows it as an MTP device: the host's MTP library finds it
# and the player's own operations reach it (the tests); then a whole update, which resets it
# to its updater firmware over MTP and goes on with the mass-storage updater.
start_gadget /tmp/p6
wait_form mtp || fail 11 "the sixth player did not come up in its MTP form"
tests 'LinuxVmMtpTest.*'
step mtp-found $?
update /tmp/p6 mtp
step update-mtp $?
for line in "Found MTP device." "Sending ResetToUpdater(0x97F4) cmd to MTP device. (PASS)"; do
    grep -qF "$line" /tmp/home/mtp.txt || fail 27 "the MTP run's log lacks: $line"
done
# 6. A command never answered, and a player that leaves the bus in the middle of a write.
start_gadget /tmp/p3
wait_disk hostlink || fail 11 "the third player's disk did not come up"
tests 'LinuxVmFaultTest.*'
step faults $?
# 7. A second process: the first player, updated in step 2, gets licence files on its volume
# (one in a sub-folder) and is updated again (the images fit its drives: its licence files are
# kept, not erased with the media). It leaves the bus in the middle of the run's second vendor
# sector write (its first application image cut); once that run has ended the cable goes back
# in, and a new rkupdater process finishes the update from what the first one saved in the
# user's data folder ($HOME is the same for both). The player must end with the bound images,
# its settings drive as before (the first 64 KiB, where its contents are) and its licence files
# back byte for byte.
drive_file() {  # drive_file DIR TAG: the sector file of the drive with that tag (state.json
    # lists each drive's "file" before its "tag")
    sed -n 's/^ *"file": "\(drive-[0-9]*\.bin\)",$/\1/p; s/^ *"tag": \([0-9]*\),$/tag \1/p' \
        "$1/state.json" | awk -v t="$2" '/^tag / { if ($2 == t) { print f; exit } next } { f = $0 }' |
        grep .
}
# The licence files go on and come off through the player's own FAT code (rksim put / get): a
# program that wrote the sector file itself would write into blocks the player keeps as erased.
resume_check() {  # resume_check WHEN: the settings drive and licence files of /tmp/p5 noted
    local settings f
    settings=$(drive_file /tmp/p5 12) || return 1
    head -c 65536 "/tmp/p5/$settings" | sha256sum > "$RK_VM_OUT/resume.$1"
    for f in LICENSE1.HDS KEYS/LICENSE3.HDS; do
        rm -f /tmp/licence.read
        "$sim" get /tmp/p5 "$f" /tmp/licence.read || return 1
        sha256sum < /tmp/licence.read >> "$RK_VM_OUT/resume.$1"
    done
}
stop_gadget || fail 23 "rkgadget exit $?"
cp -a /tmp/p1 /tmp/p5 || fail 10 "copy of the first player"
head -c 1536 /dev/urandom > /tmp/licence1 && head -c 3000 /dev/urandom > /tmp/licence3
"$sim" put /tmp/p5 /tmp/licence1 LICENSE1.HDS > /dev/null &&
    "$sim" put /tmp/p5 /tmp/licence3 KEYS/LICENSE3.HDS > /dev/null ||
    fail 10 "licence files onto the fifth player's volume"
"$sim" fault /tmp/p5 --kind unplug-after-bytes --opcode 0xC1 --sub 0x23 --bytes 98304 \
    > /dev/null || fail 10 "rksim fault"
resume_check before || fail 10 "the fifth player's settings drive or licence files unreadable"
start_gadget /tmp/p5
wait_disk hostlink || fail 11 "the fifth player's disk did not come up"
cuts=$(grep -c "left the bus during a command" "$RK_VM_OUT/rkgadget.log")
run_updater resume-cut
[ $? -ne 0 ] || fail 24 "the run cut by the unplug reported success"
[ "$(grep -c "left the bus during a command" "$RK_VM_OUT/rkgadget.log")" -gt "$cuts" ] ||
    fail 24 "the player did not leave the bus in the cut run"
echo plug > "$ctl"
wait_form recovery || fail 11 "the cut player did not come back as the boot ROM"
update /tmp/p5 resume
step resume-update $?
resume_check after || fail 25 "the resumed player's settings drive or licence files unreadable"
cmp -s "$RK_VM_OUT/resume.before" "$RK_VM_OUT/resume.after" ||
    fail 25 "the settings drive or a licence file differs after the resumed update"
step resume 0
finish 0
