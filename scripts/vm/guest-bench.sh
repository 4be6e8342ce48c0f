#!/bin/sh
# The VM lane's benchmark, one boot (scripts/vm-lane.sh --build build scripts/vm/guest-bench.sh):
#   1. the update's 64 KiB sector commands through the program's own transport
#      (bench/lane_sector_bench: WRITE(10)/READ(10), the vendor sector write C1 23 and read
#      C0 13, a run log written as the updater writes it) against sg_dd at the same command
#      size on the same gadget's sg node and dd on its block device (O_DIRECT);
#   2. the system calls per command of each, counted with strace -c -f as the difference
#      between a run of $small and one of $large commands (the start-up cancels out);
#   3. a whole update: the time from the rkupdater process's start to "Ready", and from the
#      Start that follows to the first erase the player sees (C1 07 or C1 2F in rkgadget's
#      time-stamped trace).
# The figures are printed as "guest: bench: ..." lines; the raw outputs come back in
# build-vm/out. Exit status 0 when every run worked.
set -u
. scripts/vm/lib.sh
sim=$b/tools/rksim/rksim
up=$b/app/rkupdater
bench=$b/bench/lane_sector_bench
count=${RK_BENCH_COUNT:-128}   # 64 KiB commands a timed run (8 MiB)
rounds=${RK_BENCH_ROUNDS:-5}  # timed runs of each kind
small=32
large=160
o=$RK_VM_OUT

finish() {
    stop_gadget || say "rkgadget exit $?"
    cp /tmp/home/*.txt "$o/" 2>/dev/null
    exit "$1"
}
fail() { say "FAILED: $*"; finish 1; }

command -v sg_dd > /dev/null || fail "sg_dd is missing (sg3-utils, scripts/packages.d/vm.txt)"
command -v strace > /dev/null || fail "strace is missing (scripts/packages.d/vm.txt)"
mkdir -p /tmp/home/run && chown -R $user:$user /tmp/home && chmod 0700 /tmp/home/run
start_udevd || fail "udevd did not start"
start_disk_service || fail "the disk service did not start"
fast="--set janusInitMs=2000 --set dataStoreInitMs=1000"
"$sim" create /tmp/pb $fast > /dev/null || fail "rksim create"
"$sim" create /tmp/pu $fast > /dev/null || fail "rksim create"

start_gadget /tmp/pb
wait_disk hostlink || fail "the player's disk did not come up"
sg=/dev/$(ls /sys/class/scsi_generic | head -1)
sd=/dev/$(ls /sys/block | grep '^sd' | head -1)
say "bench: disk $sd, sg node $sg, $count commands of 64 KiB a run, the best of $rounds runs"

# run KIND N: one run of N commands of KIND; prints "SECONDS" (the tool's own timing).
run() {
    local kind=$1 n=$2 blocks=$(($2 * 128))
    case "$kind" in
        vwrite|vread|write10|read10)
            as_user "$bench" "$kind" "$n" /tmp/home/bench-log.txt > /tmp/run.out 2>&1 ||
                { cat /tmp/run.out >&2; return 1; }
            awk '{ print $4 }' /tmp/run.out ;;
        sg_dd-write)
            as_user sg_dd if=/dev/zero of="$sg" bs=512 bpt=128 count=$blocks time=1 \
                > /tmp/run.out 2>&1 || { cat /tmp/run.out >&2; return 1; }
            sed -n 's/.*time to transfer data[^0-9]*\([0-9.]*\) secs.*/\1/p' /tmp/run.out ;;
        sg_dd-read)
            as_user sg_dd if="$sg" of=/dev/null bs=512 bpt=128 count=$blocks time=1 \
                > /tmp/run.out 2>&1 || { cat /tmp/run.out >&2; return 1; }
            sed -n 's/.*time to transfer data[^0-9]*\([0-9.]*\) secs.*/\1/p' /tmp/run.out ;;
        dd-write)
            as_user dd if=/dev/zero of="$sd" bs=64k count="$n" oflag=direct > /tmp/run.out 2>&1 ||
                { cat /tmp/run.out >&2; return 1; }
            sed -n 's/.* copied, \([0-9.]*\) s,.*/\1/p' /tmp/run.out ;;
        dd-read)
            as_user dd if="$sd" of=/dev/null bs=64k count="$n" iflag=direct > /tmp/run.out 2>&1 ||
                { cat /tmp/run.out >&2; return 1; }
            sed -n 's/.* copied, \([0-9.]*\) s,.*/\1/p' /tmp/run.out ;;
    esac
}

# calls KIND: system calls per command, from strace -c -f of a small and a large run; the
# per-call breakdown goes to $o/calls-KIND.txt.
calls() {
    local kind=$1 n
    for n in $small $large; do
        strace_prefix="strace -c -f -o /tmp/home/strace-$n.txt"
        case "$kind" in
            vwrite|vread|write10|read10) set -- "$bench" "$kind" "$n" /tmp/home/bench-log.txt ;;
            sg_dd-write) set -- sg_dd if=/dev/zero of="$sg" bs=512 bpt=128 count=$((n * 128)) ;;
            sg_dd-read) set -- sg_dd if="$sg" of=/dev/null bs=512 bpt=128 count=$((n * 128)) ;;
            dd-write) set -- dd if=/dev/zero of="$sd" bs=64k count="$n" oflag=direct ;;
            dd-read) set -- dd if="$sd" of=/dev/null bs=64k count="$n" iflag=direct ;;
        esac
        as_user $strace_prefix "$@" > /dev/null 2>&1 || return 1
    done
    awk -v n=$((large - small)) '
        FNR == 1 { f++ }
        $1 ~ /^[0-9.]+$/ && NF >= 5 { c[f, $NF] = $4 }
        END {
            for (k in c) {
                split(k, p, SUBSEP)
                if (p[1] == 2) {
                    d = (c[2, p[2]] - c[1, p[2]]) / n
                    if (d >= 0.05 || d <= -0.05) printf "%s %.2f\n", p[2], d
                }
            }
        }' /tmp/home/strace-$small.txt /tmp/home/strace-$large.txt | sort -k2 -nr \
        > "$o/calls-$kind.txt"
    awk '$1 == "total" { print $2 }' "$o/calls-$kind.txt"
}

kinds="vwrite vread write10 read10 sg_dd-write sg_dd-read dd-write dd-read"
# The counted runs first; then $rounds rounds of one timed run of each kind in turn, so that a
# slow spell of the shared machine under the guest falls on all kinds alike, and each kind's
# fastest run stands. In each round a write's run leaves all that its read then compares.
# The data drive erased once: every vendor write then writes over written sectors, as sg_dd's
# WRITE(10) does (a write into an erased drive costs the virtual player more, not the host).
as_user "$bench" erase 1 || fail "the data drive's erase"
for kind in $kinds; do
    calls "$kind" > "/tmp/calls-$kind" || fail "the $kind strace runs"
    : > "/tmp/time-$kind"
done
r=0
while [ $r -lt "$rounds" ]; do
    r=$((r + 1))
    for kind in $kinds; do
        run "$kind" "$count" >> "/tmp/time-$kind" || fail "the $kind run"
    done
done
for kind in $kinds; do
    s=$(sort -n "/tmp/time-$kind" | head -1)
    [ -n "$s" ] || fail "the $kind run gave no time"
    c=$(cat "/tmp/calls-$kind")
    detail=$(grep -v '^total ' "$o/calls-$kind.txt" | head -6 | tr '\n' ' ')
    awk -v k="$kind" -v n="$count" -v s="$s" -v c="$c" -v d="$detail" 'BEGIN {
        printf "guest: bench: %-11s %7.2f MB/s %6.0f us/command %5.1f calls/command (%s)\n",
            k, n * 65536 / s / 1e6, s * 1e6 / n, c, d }' | tee -a "$o/bench.txt"
done
cp /tmp/home/bench-log.txt "$o/" 2>/dev/null
# The program's commands against sg_dd's and dd's at the same size, each way.
awk '
    { rate[$3] = $4 }
    END {
        printf "guest: bench: against sg_dd: WRITE(10) %.2f, READ(10) %.2f, vendor write %.2f, " \
            "vendor read %.2f\n", rate["write10"] / rate["sg_dd-write"],
            rate["read10"] / rate["sg_dd-read"], rate["vwrite"] / rate["sg_dd-write"],
            rate["vread"] / rate["sg_dd-read"]
        printf "guest: bench: against dd: WRITE(10) %.2f, READ(10) %.2f, vendor write %.2f, " \
            "vendor read %.2f\n", rate["write10"] / rate["dd-write"],
            rate["read10"] / rate["dd-read"], rate["vwrite"] / rate["dd-write"],
            rate["vread"] / rate["dd-read"]
    }' "$o/bench.txt" | tee -a "$o/bench.txt"
stop_gadget || fail "rkgadget exit $?"

# A whole update of a fresh player, the console's lines time-stamped as they come.
: > "$o/rkgadget.log"
start_gadget /tmp/pu
wait_disk hostlink || fail "the update's player did not come up"
t0=$(uptime_s)
(cd /tmp/home && limit=300 as_user "$up" --console /autoall /format /log /tmp/home/update.txt \
    2> "$o/update.err" < /dev/null; echo $? > /tmp/update.rc) | while IFS= read -r line; do
    read -r now _ < /proc/uptime
    echo "$now $line"
done > "$o/update.out"
rc=$(cat /tmp/update.rc)
say "update: rkupdater exit $rc; $(tail -1 "$o/update.out" | cut -d' ' -f2-)"
[ "$rc" = 0 ] || fail "the update"
ready=$(awk '/Ready$/ { print $1; exit }' "$o/update.out")
start=$(awk '/Do NOT disconnect/ { print $1; exit }' "$o/update.out")
erase=$(sed -n 's/^rkgadget: lun [0-9]* op c1\/\(07\|2f\) .* at \([0-9.]*\)$/\2/p' \
    "$o/rkgadget.log" | head -1)
[ -n "$ready" ] && [ -n "$start" ] && [ -n "$erase" ] || fail "no Ready, Start or erase seen"
awk -v a="$t0" -v r="$ready" -v s="$start" -v e="$erase" 'BEGIN {
    printf "guest: bench: start to Ready %.2f s, Start to the first erase %.2f s\n", r - a, e - s
}' | tee -a "$o/bench.txt"
finish 0
