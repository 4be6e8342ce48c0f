# Shared by the VM lane's guest scripts (sourced; runs as root in the guest's /usr world).
# $RK_BUILD is the build tree, $RK_VM_OUT comes back to the host.
b=$RK_BUILD
user=65534
gadget=
ctl=/run/rkgadget.ctl

step_pid=/run/rk-step.pid  # the program of the step running now, for the disk service
abort_note=/run/rk-abort   # why the disk service ended that step

say() { echo "guest: $*"; }
# True while process $1 runs (a zombie waiting for its parent's wait does not).
alive() { [ -e "/proc/$1" ] && [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" != Z ]; }
uptime_s() { cut -d' ' -f1 /proc/uptime; }
since() { awk -v a="$1" -v b="$(uptime_s)" 'BEGIN { printf "%.2f", b - a }'; }

# udevd with the program's own access rules, where the desktop's "uaccess" (the user at the
# seat) becomes ownership by the test user: the rules' matching is what is tested.
start_udevd() {
    mkdir -p /run/udev/rules.d
    sed 's/TAG+="uaccess"/OWNER="'$user'", MODE="0660"/' "$b/access/70-rkupdater.rules" \
        > /run/udev/rules.d/70-rkupdater.rules || return 1
    /usr/lib/systemd/systemd-udevd --daemon || return 1
    udevadm trigger --action=add >/dev/null 2>&1
    # The coldplug of every device: under TCG on a loaded machine this has taken over 10 s.
    udevadm settle -t 120
}

# The desktop's disk service, for the user: a system bus with rkdisksvc on it, which answers
# the calls the Linux host makes of UDisks2 and mounts vfat volumes for that user under
# /media/rk. A mount the guest's kernel cannot do (a file system or code page missing from the
# initramfs) is the lane's fault, not the program's: it says why on the console and ends the
# running step at once (a program told "no" would only go on without the volume until its
# step's time limit). A device without a FAT file system is refused as the desktop's service
# refuses it, and said on the console.
system_bus=/run/dbus/system_bus_socket
start_disk_service() {
    mkdir -p /run/dbus /tmp/rkbin
    cat > /tmp/rkbin/mount-failed <<EOS
#!/bin/sh
# rkdisksvc's word after a failed mount: \$1 the device, \$2 the system's reason.
kernel=\$(dmesg | tail -3)
case "\$2 \$kernel" in
    *"No such device"*|*charset*|*codepage*" not found"*)
        { echo "guest: disk service: the guest cannot mount \$1: \$2"
          echo "\$kernel" | sed 's/^/guest:   /'; } | tee "$abort_note"
        [ -f "$step_pid" ] && kill -TERM "\$(cat "$step_pid")" 2>/dev/null ;;
    *) echo "guest: disk service: refused to mount \$1 (no file system there):" \
           "\$(echo "\$kernel" | grep -i fat | tail -1)" ;;
esac
EOS
    chmod 0755 /tmp/rkbin/mount-failed
    dbus-daemon --config-file="$(pwd)/scripts/vm/system-bus.conf" \
        --address="unix:path=$system_bus" --fork || return 1
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$system_bus" "$b/tools/rkgadget/rkdisksvc" \
        --log "$RK_VM_OUT/disks.log" --on-mount-failure /tmp/rkbin/mount-failed \
        --ready /run/rkdisksvc.ready &
    local i=0
    until [ -f /run/rkdisksvc.ready ]; do
        i=$((i + 1)); [ $i -gt 50 ] && { say "the disk service did not start"; return 1; }
        sleep 0.1
    done
}

# rkgadget serving the player in $1, its cable on $ctl, its log appended to rkgadget.log.
start_gadget() {
    rm -f /tmp/gadget.ready "$ctl"
    "$b/tools/rkgadget/rkgadget" "$1" --ready /tmp/gadget.ready --control "$ctl" --trace \
        2>> "$RK_VM_OUT/rkgadget.log" &
    gadget=$!
    i=0
    until [ -p "$ctl" ]; do i=$((i + 1)); [ $i -gt 50 ] && break; sleep 0.1; done
    chmod 0666 "$ctl" 2>/dev/null
}

# Stops rkgadget (it unplugs and saves the player); one that does not stop within 15 s is
# killed, and that is a failure.
stop_gadget() {
    [ -n "$gadget" ] || return 0
    local i=0 rc
    kill "$gadget" 2>/dev/null
    while alive "$gadget" && [ $i -lt 150 ]; do i=$((i + 1)); sleep 0.1; done
    if alive "$gadget"; then
        say "rkgadget did not stop within 15 s; killed"
        kill -KILL "$gadget" 2>/dev/null
        wait "$gadget"
        gadget=
        return 30
    fi
    wait "$gadget"
    rc=$?
    gadget=
    return $rc
}

# Waits until the gadget is bound in form $1 and udev has seen it through.
wait_form() {
    local t0 i=0
    t0=$(uptime_s)
    until grep -qs "^$1 " /tmp/gadget.ready; do
        i=$((i + 1))
        if [ $i -gt 150 ] || ! kill -0 "$gadget" 2>/dev/null; then
            say "the player did not come up as $1"; return 1
        fi
        sleep 0.1
    done
    udevadm settle -t 60
    say "player's $1 form bound $(since "$t0") s after the gadget started"
}

# Waits until a disk with an sg node is up for the gadget's form ($1: form name).
wait_disk() {
    local t0 i=0
    t0=$(uptime_s)
    until grep -qs "^$1 " /tmp/gadget.ready && ls /sys/class/scsi_generic/ 2>/dev/null | grep -q sg &&
          ls /sys/block | grep -q '^sd'; do
        i=$((i + 1))
        if [ $i -gt 150 ] || ! kill -0 "$gadget" 2>/dev/null; then
            say "the player's $1 disk did not appear"; return 1
        fi
        sleep 0.1
    done
    udevadm settle -t 60
    say "player's $1 disk up $(since "$t0") s after the gadget started"
}

# A program as the ordinary user who owns the player's nodes (what the access rules grant on a
# desktop): root would pass any command whatever the open mode. It runs as the current step,
# within $limit seconds (exit status 124 past them), and the disk service may end it early.
as_user() {
    local pid rc
    timeout -k 5 "${limit:-300}" setpriv --reuid=$user --regid=$user --clear-groups \
        --inh-caps=-all env HOME=/tmp/home PATH=/usr/sbin:/usr/bin \
        DBUS_SYSTEM_BUS_ADDRESS="unix:path=$system_bus" \
        XDG_RUNTIME_DIR=/tmp/home/run "$@" &
    pid=$!
    echo $pid > "$step_pid"
    wait $pid
    rc=$?
    rm -f "$step_pid"
    [ $rc -eq 124 ] && say "time limit of ${limit:-300} s reached: $*" | cut -c1-240
    return $rc
}

# What the kernel sent, by opcode and outcome, and whatever else rkgadget said.
gadget_summary() {
    local log=$RK_VM_OUT/rkgadget.log
    [ -f "$log" ] || return 0
    sed -n 's/^rkgadget: lun [0-9]* op \([^ ]*\) \([a-z]*\) .*-> \(status [0-9]*\|gone\|no answer\).*/\1 \2 \3/p' "$log" |
        sort | uniq -c | sed 's/^ */guest: commands: /'
    sed -n 's/^rkgadget: mtp op \([0-9a-f]*\) -> \(.*\)/\1 -> \2/p' "$log" |
        sort | uniq -c | sed 's/^ */guest: MTP operations: /'
    grep -v '^rkgadget: lun \|^rkgadget: mtp op \|^rkgadget: boot ROM block\|^rkgadget: HID report' "$log" |
        sed 's/^/guest: /'
    grep '^rkgadget: HID report' "$log" | tail -2 | sed 's/^/guest: /'
}
