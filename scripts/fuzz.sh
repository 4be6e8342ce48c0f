#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build directory and runs each briefly,
# starting from seeds where the tree has them (the test images, the kept traces).
#   FUZZ_TOTAL_SECONDS=n  the time of all targets together (default 160), shared out evenly
#   FUZZ_SECONDS=n        each target's time instead (overrides the total)
#   FUZZ_BUILD_DIR=d      where to build (default build-fuzz)
#   FUZZ_TARGETS="a b"    only these targets
# Each target's executions and findings are printed; a finding fails the script once every
# target has run, and its input is kept in the build directory.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
bash scripts/setup.sh
build=${FUZZ_BUILD_DIR:-build-fuzz}

# target:seed folder (relative to the top; empty for none). A new target joins here.
all=(
    fw_image_fuzzer:
    resource_records_fuzzer:
    device_response_fuzzer:
    mtp_answers_fuzzer:
    usb_descriptor_fuzzer:
    command_line_fuzzer:
    trace_file_fuzzer:tests/app/traces
    journal_fuzzer:
)
targets=()
for entry in "${all[@]}"; do
    name=${entry%%:*}
    if [ -z "${FUZZ_TARGETS:-}" ] || [[ " $FUZZ_TARGETS " == *" $name "* ]]; then
        targets+=("$entry")
    fi
done
if [ -n "${FUZZ_SECONDS:-}" ]; then
    seconds=$FUZZ_SECONDS
else
    seconds=$(( ${FUZZ_TOTAL_SECONDS:-160} / ${#targets[@]} ))
    [ "$seconds" -ge 1 ] || seconds=1
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRK_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build "$build" --parallel "$(nproc)" --target rk_sample_images "${targets[@]%%:*}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
failed=()
for entry in "${targets[@]}"; do
    name=${entry%%:*}
    seeds=${entry#*:}
    corpus="$build/fuzz-corpus/${name%_fuzzer}"
    mkdir -p "$corpus"
    if [ "$name" = fw_image_fuzzer ]; then
        cp "$build"/firmware/images/testimages/* "$corpus"/
    elif [ "$name" = command_line_fuzzer ]; then
        printf '/autoall /log run.txt' >"$corpus/seed-line"
        printf -- '--sim\0/tmp/p\0--trace=/t\0/adv\0/lang 9,1' >"$corpus/seed-words"
    elif [ -n "$seeds" ] && [ -d "$seeds" ]; then
        cp "$seeds"/* "$corpus"/
    fi
    # The fuzzer's progress lines go to a log; a finding shows the log's end, success its
    # figures.
    log="$build/$name.log"
    if "$build/fuzz/$name" -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 \
        -artifact_prefix="$build/$name-" "$corpus" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "fuzz: $name: ${runs:-?} executions in ${seconds} s, no finding"
    else
        tail -n 60 "$log"
        echo "fuzz: $name: FINDING; the input is in $build/$name-*" >&2
        failed+=("$name")
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: findings in ${failed[*]}" >&2
    exit 1
fi
