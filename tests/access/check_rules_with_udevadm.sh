#!/usr/bin/env bash
# Installs the access rules into a temporary root (`cmake --install` with DESTDIR, as the package
# does), checks that the program counts that copy as installed, and lets the system's own udevadm
# read the rules and apply them to fixture devices of every form of the player. The fixture is a
# sysfs tree of our own mounted over /sys in a private mount namespace, with only our rules in
# udev's rules directories, so nothing of the machine is read or changed.
# Needs root (for the namespace) and udevadm; otherwise it reports a skip (exit 77).
set -euo pipefail
build=$1
rkaccessrules=$2

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" --prefix /usr --component access_rules >/dev/null
rules=$root/usr/lib/udev/rules.d/70-rkupdater.rules
test -f "$rules" || { echo "FAIL: the install put no rules at $rules"; exit 1; }
perm=$(stat -c %a "$rules")
[ "$perm" = 644 ] || { echo "FAIL: rules installed with mode $perm"; exit 1; }
"$rkaccessrules" --check "$root/etc/udev/rules.d" "$root/usr/lib/udev/rules.d" ||
    { echo "FAIL: the installed copy does not count as installed"; exit 1; }

if ! command -v udevadm >/dev/null || [ "$(id -u)" -ne 0 ] ||
    ! unshare -m --propagation private true 2>/dev/null; then
    echo "SKIP: needs root, unshare and udevadm"
    exit 77
fi
echo "udevadm $(udevadm --version)"

inner=$root/inner.sh
cat >"$inner" <<'INNER'
set -euo pipefail
rulesdir=$1
work=$2
# Keep /dev/null, then give udev empty /dev and /run/udev to write into.
touch "$work/null"
mount --bind /dev/null "$work/null"
mount -t tmpfs none /dev
touch /dev/null
mount --bind "$work/null" /dev/null
mkdir -p /run/udev
mount -t tmpfs none /run/udev
mkdir -p "$work/empty"
for d in /etc/udev/rules.d /lib/udev/rules.d /usr/lib/udev/rules.d /usr/local/lib/udev/rules.d; do
    if [ -d "$d" ]; then mount --bind "$work/empty" "$d"; fi
done
mount --bind "$rulesdir" /usr/lib/udev/rules.d
mount -t tmpfs none /sys
mkdir -p /sys/bus/usb /sys/bus/scsi /sys/bus/hid /sys/class/scsi_generic /sys/class/block \
    /sys/class/hidraw

hub=/sys/devices/pci0000:00/0000:00:14.0/usb1
# mkdev PATH SUBSYSTEM-DIR UEVENT-LINES...
mkdev() {
    local path=$1 sub=$2
    shift 2
    mkdir -p "$path"
    ln -s "$sub" "$path/subsystem"
    printf '%s\n' "$@" >"$path/uevent"
}
usbdev() { # PORT VENDOR PRODUCT DEVNUM
    mkdev "$hub/$1" /sys/bus/usb DEVTYPE=usb_device MAJOR=189 "MINOR=$4" \
        "DEVNAME=bus/usb/001/$(printf %03d "$4")"
    printf '%s\n' "$2" >"$hub/$1/idVendor"
    printf '%s\n' "$3" >"$hub/$1/idProduct"
    mkdev "$hub/$1/$1:1.0" /sys/bus/usb DEVTYPE=usb_interface
}
storage() { # PORT VENDOR PRODUCT DEVNUM HOST SG DISK
    usbdev "$1" "$2" "$3" "$4"
    local sdev=$hub/$1/$1:1.0/host$5/target$5:0:0/$5:0:0:0
    mkdev "$hub/$1/$1:1.0/host$5" /sys/bus/scsi DEVTYPE=scsi_host
    mkdev "$hub/$1/$1:1.0/host$5/target$5:0:0" /sys/bus/scsi DEVTYPE=scsi_target
    mkdev "$sdev" /sys/bus/scsi DEVTYPE=scsi_device
    mkdev "$sdev/scsi_generic/sg$6" /sys/class/scsi_generic MAJOR=21 "MINOR=$6" "DEVNAME=sg$6"
    mkdev "$sdev/block/$7" /sys/class/block MAJOR=8 "MINOR=$((16 * $6))" "DEVNAME=$7" DEVTYPE=disk
    mkdev "$sdev/block/$7/${7}1" /sys/class/block MAJOR=8 "MINOR=$((16 * $6 + 1))" \
        "DEVNAME=${7}1" DEVTYPE=partition
    SDEV=${sdev#/sys}
}
hid() { # PORT VENDOR PRODUCT DEVNUM N
    usbdev "$1" "$2" "$3" "$4"
    local h=$hub/$1/$1:1.0/0003:${2^^}:${3^^}.000$5
    mkdev "$h" /sys/bus/hid
    mkdev "$h/hidraw/hidraw$5" /sys/class/hidraw MAJOR=240 "MINOR=$5" "DEVNAME=hidraw$5"
    HIDRAW=${h#/sys}/hidraw/hidraw$5
}

failures=0
expect() { # yes|no FORM DEVPATH
    local out
    out=$(SYSTEMD_DEVICE_VERIFY_SYSFS=0 udevadm test --action=add "$3" 2>&1) || true
    if ! grep -q "Reading rules file: /usr/lib/udev/rules.d/70-rkupdater.rules" <<<"$out"; then
        echo "FAIL: $2: udevadm did not read our rules"; failures=$((failures + 1)); return
    fi
    if grep -E "70-rkupdater.rules:[0-9]+" <<<"$out"; then
        echo "FAIL: udevadm objects to a line of our rules"; failures=$((failures + 1))
    fi
    if grep -q '^TAGS=.*:uaccess:' <<<"$out"; then got=yes; else got=no; fi
    if [ "$got" = "$1" ]; then
        echo "ok: $2: uaccess $got"
    else
        echo "FAIL: $2: uaccess $got, expected $1"; failures=$((failures + 1))
        printf '%s\n' "$out" | tail -15
    fi
}

P_VID=$3 P_PID=$4 R_VID=$5 R_PID=$6
IFS=, read -r -a HID_PIDS <<<"$7"

storage 1-1 "$P_VID" "$P_PID" 2 0 0 sda
expect yes "sg, normal firmware" "$SDEV/scsi_generic/sg0"
expect yes "disk, normal firmware" "$SDEV/block/sda"
expect yes "partition, normal firmware" "$SDEV/block/sda/sda1"
storage 1-2 "$P_VID" 2d1f 3 1 1 sdb
expect yes "sg, updater firmware (product not configured)" "$SDEV/scsi_generic/sg1"
expect yes "partition, updater firmware" "$SDEV/block/sdb/sdb1"
usbdev 1-3 "$P_VID" "$P_PID" 4
expect yes "MTP usb device" "${hub#/sys}/1-3"
expect no "MTP usb interface" "${hub#/sys}/1-3/1-3:1.0"
usbdev 1-4 "$R_VID" "$R_PID" 5
expect yes "recovery bulk usb device" "${hub#/sys}/1-4"
n=0
for pid in "${HID_PIDS[@]}"; do
    hid "1-$((5 + n))" "$R_VID" "$pid" $((6 + n)) "$n"
    expect yes "hidraw $R_VID:$pid" "$HIDRAW"
    n=$((n + 1))
done
storage 2-1 1234 "$P_PID" 20 5 5 sdf
expect no "another vendor's disk" "$SDEV/block/sdf"
hid 2-2 "$R_VID" 3bff 21 9
expect no "recovery vendor, unknown HID product" "$HIDRAW"
[ "$failures" -eq 0 ]
INNER

ids=$("$rkaccessrules" --ids)
# shellcheck disable=SC2086
unshare -m --propagation private bash "$inner" "$(dirname "$rules")" "$root" $ids
