#!/usr/bin/env bash
# Builds the test programs that run threads (virtual clock, simulated host, transports) with
# ThreadSanitizer in their own build folder and runs them.
#   TSAN_BUILD_DIR=d  where to build (default build-tsan)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
bash scripts/setup.sh
build=${TSAN_BUILD_DIR:-build-tsan}
tests=(
    tests/platform/platform_tests
    tests/platform/trace_tests
    tests/app/trace_replay_tests
    tests/device/device_tests
    tests/device/device_host_tests
    tests/device/boot_rom_device_tests
    tests/platform/linux_host_tests
    tests/ui/ui_tests
    tests/ui/console/console_tests
)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRK_TSAN=ON -DRK_SANITIZE=OFF
cmake --build "$build" --parallel "$(nproc)" --target "${tests[@]##*/}"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# On kernels with a large mmap randomisation this compiler's ThreadSanitizer cannot place its
# shadow memory ("unexpected memory mapping"); the programs then run without randomisation.
run=()
if "$build/${tests[0]}" --gtest_list_tests 2>&1 | grep -q "unexpected memory mapping"; then
    echo "tsan: running without address randomisation (setarch -R)"
    run=(setarch "$(uname -m)" -R)
fi
for t in "${tests[@]}"; do
    echo "tsan: ${t##*/}"
    (cd "$build/$(dirname "$t")" && "${run[@]}" "./${t##*/}" --gtest_brief=1)
done
