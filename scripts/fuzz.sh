#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in their own build directory and runs each briefly,
# starting from the test images the build makes.
#   FUZZ_SECONDS=n    how long each target runs (default 45)
#   FUZZ_BUILD_DIR=d  where to build (default build-fuzz)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
bash scripts/setup.sh
build=${FUZZ_BUILD_DIR:-build-fuzz}
seconds=${FUZZ_SECONDS:-45}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRK_FUZZ=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build "$build" --parallel "$(nproc)" --target fw_image_fuzzer rk_sample_images

corpus="$build/fuzz-corpus/fw_image"
mkdir -p "$corpus"
cp "$build"/firmware/images/testimages/* "$corpus"/
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
# The fuzzer's progress lines go to a log; a failure shows the whole log, success its summary.
log="$build/fw_image_fuzzer.log"
if ! "$build/fuzz/fw_image_fuzzer" -max_total_time="$seconds" -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$build/" "$corpus" >"$log" 2>&1; then
    cat "$log"
    echo "fuzz: fw_image_fuzzer failed; the crashing input is in $build/" >&2
    exit 1
fi
grep -E '^(Done|stat::number_of_executed_units)' "$log" || true
