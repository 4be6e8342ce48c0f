#!/usr/bin/env bash
# The VM lane: boots Debian's own kernel under QEMU (TCG) with a small busybox initramfs, shares
# the worktree (sources and build tree) and /usr read-only with the guest, runs a guest script
# there against the real kernel's dummy_hcd, FunctionFS, usb-storage and sg, powers off, and
# exits with the guest script's status.
#
#   scripts/vm-lane.sh [--build DIR] [--keep] [GUEST-SCRIPT [ARGS...]]
#
# GUEST-SCRIPT (default scripts/vm/guest-lane.sh) runs in the guest as root, chrooted into a
# world made of the host's /usr; $RK_VM_OUT is a writable directory whose files come back to
# the host (build-vm/out). The kernel and busybox packages are only downloaded and unpacked
# (apt-get download, dpkg-deb -x) into build-vm/cache, never installed. RK_VM_TIMEOUT (seconds,
# default 480) bounds the guest's run, RK_VM_MEMORY its memory (MiB, default 512).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build="$root/build"
keep=0
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=$(cd "$2" && pwd); shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
        *) break ;;
    esac
done
guest_script=${1:-scripts/vm/guest-lane.sh}
[ $# -gt 0 ] && shift
guest_args=("$@")
vm="$root/build-vm"
cache="$vm/cache"
out="$vm/out"
timeout_s=${RK_VM_TIMEOUT:-480}
memory_mb=${RK_VM_MEMORY:-512}

for tool in qemu-system-x86_64 depmod modprobe cpio apt-get dpkg-deb; do
    if ! command -v "$tool" >/dev/null; then
        echo "vm-lane: $tool is missing (scripts/setup.sh installs scripts/packages.d/vm.txt)" >&2
        exit 2
    fi
done
[ -f "$root/$guest_script" ] || { echo "vm-lane: no guest script $guest_script" >&2; exit 2; }
[ -d "$build" ] || { echo "vm-lane: no build tree $build" >&2; exit 2; }

t0=$(date +%s.%N)
elapsed() { awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }

# ---- kernel and busybox, downloaded once ---------------------------------------------------
mkdir -p "$cache"
kpkg=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ { print $2; exit }')
[ -n "$kpkg" ] || { echo "vm-lane: cannot tell which kernel linux-image-amd64 wants" >&2; exit 2; }
kver=${kpkg#linux-image-}
fetch() {  # package -> unpacked directory
    local pkg=$1 dir="$cache/$1"
    if [ ! -f "$dir/.unpacked" ]; then
        rm -rf "$dir" && mkdir -p "$dir"
        (cd "$cache" && rm -f "${pkg}"_*.deb && apt-get download -q "$pkg" >/dev/null)
        dpkg-deb -x "$cache/${pkg}"_*.deb "$dir"
        touch "$dir/.unpacked"
    fi
}
fetch "$kpkg"
fetch busybox-static
kroot="$cache/$kpkg"
kernel="$kroot/boot/vmlinuz-$kver"
[ -f "$kroot/lib/modules/$kver/modules.dep" ] || depmod -b "$kroot" "$kver"

# ---- initramfs -----------------------------------------------------------------------------
modules=(configfs dummy_hcd libcomposite usb_f_fs usb_f_hid usb_storage sg sd_mod usbhid
         hid_generic 9p 9pnet_virtio virtio_pci vfat nls_cp437 nls_ascii nls_iso8859_1)
initrd="$vm/initrd.cpio.gz"
stamp="$vm/initrd.stamp"
want="$kver ${modules[*]} $(cat "$here/vm/init" "$0" /etc/ld.so.cache | sha256sum | cut -c1-16)"
if [ ! -f "$initrd" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$want" ]; then
    ir="$vm/initrd"
    rm -rf "$ir" && mkdir -p "$ir"/{bin,dev,proc,sys,tmp,etc,newroot}
    cp "$cache/busybox-static/bin/busybox" "$ir/bin/busybox"
    for applet in sh mount umount mkdir insmod cat echo sleep poweroff ln cp rm sync chroot; do
        ln -s busybox "$ir/bin/$applet"
    done
    cp "$here/vm/init" "$ir/init" && chmod +x "$ir/init"
    # Modules in load order: each one's dependency closure as modprobe resolves it.
    : > "$ir/etc/modules"
    for m in "${modules[@]}"; do
        modprobe -d "$kroot" -S "$kver" --show-depends "$m" | awk '$1 == "insmod" { print $2 }'
    done | awk '!seen[$0]++' | while read -r ko; do
        rel=${ko#"$kroot"/}
        mkdir -p "$ir/$(dirname "$rel")"
        cp "$ko" "$ir/$rel"
        echo "/$rel" >> "$ir/etc/modules"
    done
    # The dynamic loader's cache and the user tables for programs run in the /usr world.
    cp /etc/ld.so.cache /etc/passwd /etc/group "$ir/etc/"
    cp -a /etc/alternatives "$ir/etc/"
    (cd "$ir" && find . | cpio -o -H newc --quiet | gzip -1) > "$initrd"
    echo "$want" > "$stamp"
fi
echo "vm-lane: kernel $kver, $(wc -l < "$vm/initrd/etc/modules") modules, initramfs ready ($(elapsed) s)"

# ---- run -----------------------------------------------------------------------------------
rm -rf "$out" && mkdir -p "$out"
{
    echo "#!/bin/sh"
    echo "cd '$root'"
    printf "exec sh '%s'" "$root/$guest_script"
    for a in "${guest_args[@]}"; do printf " '%s'" "$a"; done
    echo
} > "$out/run.sh"
log="$vm/console.log"
t_boot=$(date +%s.%N)
set +e
timeout "$timeout_s" qemu-system-x86_64 -accel tcg -m "$memory_mb" -smp 1 -nographic -no-reboot \
    -kernel "$kernel" -initrd "$initrd" \
    -append "console=ttyS0 quiet panic=-1 rk.root=$root rk.build=$build" \
    -virtfs local,path=/usr,mount_tag=usr,security_model=none,readonly=on \
    -virtfs local,path="$root",mount_tag=src,security_model=none,readonly=on \
    -virtfs local,path="$build",mount_tag=build,security_model=none,readonly=on \
    -virtfs local,path="$out",mount_tag=out,security_model=none \
    -nic none < /dev/null > "$log" 2>&1
qemu_rc=$?
set -e
boot_s=$(awk -v a="$t_boot" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
if [ $qemu_rc -eq 124 ]; then
    echo "vm-lane: the guest did not power off within ${timeout_s} s" >&2
fi
if [ ! -f "$out/status" ]; then
    echo "vm-lane: the guest left no status (QEMU exit $qemu_rc); console:" >&2
    tail -40 "$log" >&2
    exit 3
fi
status=$(cat "$out/status")
if [ "$status" != 0 ] || [ "$keep" = 1 ]; then
    sed 's/\r$//' "$log" | tail -80
else
    sed 's/\r$//' "$log" | grep -E '^guest:|^\[  (PASSED|FAILED) |per second' || true
fi
echo "vm-lane: guest status $status; boot to power-off ${boot_s} s, whole lane $(elapsed) s"
exit "$status"
