#!/bin/sh
# Guest side of the VM lane's mass-storage run: a factory-fresh virtual player served by
# rkgadget on dummy_udc.0, then the Linux host's tests against the real kernel.
# Runs as root in the guest's /usr world; $RK_BUILD is the build tree, $RK_VM_OUT comes back.
set -u
b=$RK_BUILD
"$b/tools/rksim/rksim" create /tmp/player >/dev/null || exit 10
t0=$(cut -d' ' -f1 /proc/uptime)
"$b/tools/rkgadget/rkgadget" /tmp/player --udc dummy_udc.0 --ready /tmp/gadget.ready --trace \
    2> "$RK_VM_OUT/rkgadget.log" &
gadget=$!
# The gadget is bound, then usb-storage and sd bring up the disk and its sg node.
i=0
until [ -f /tmp/gadget.ready ] && ls /sys/class/scsi_generic/ 2>/dev/null | grep -q sg &&
      ls /sys/block | grep -q '^sd'; do
    i=$((i + 1))
    if [ $i -gt 100 ] || ! kill -0 $gadget 2>/dev/null; then
        echo "guest: the player's disk did not appear"; cat "$RK_VM_OUT/rkgadget.log"
        kill $gadget 2>/dev/null; exit 11
    fi
    sleep 0.1
done
t1=$(cut -d' ' -f1 /proc/uptime)
echo "guest: player's disk up $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }') s after rkgadget started"
ls -l /dev/sd* /dev/sg* | sed 's/^/guest: /'
# The tests run as an ordinary user who may read and write the player's nodes (what the access
# rules grant on a desktop): as root the kernel would pass any command whatever the open mode.
for node in /dev/sg* /dev/sd*; do chown 65534:65534 "$node" && chmod 0660 "$node"; done
setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all \
    "$b/tests/platform/linux_vm_tests" --gtest_output=xml:/tmp/linux_vm_tests.xml
rc=$?
cp /tmp/linux_vm_tests.xml "$RK_VM_OUT/" 2>/dev/null
kill $gadget
wait $gadget
echo "guest: rkgadget exit $?"
# What the kernel sent, by opcode and outcome, and whatever else rkgadget said.
log=$RK_VM_OUT/rkgadget.log
sed -n 's/^rkgadget: lun [0-9]* op \([^ ]*\) \([a-z]*\) .*-> \(status [0-9]*\|gone\|no answer\).*/\1 \2 \3/p' "$log" |
    sort | uniq -c | sed 's/^ */guest: commands: /'
grep -v '^rkgadget: lun ' "$log" | sed 's/^/guest: /'
exit $rc
