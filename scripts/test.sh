#!/usr/bin/env bash
# One command: installs what is needed, configures, builds and runs every test.
#   RK_SANITIZE=ON   build with AddressSanitizer and UndefinedBehaviorSanitizer
#   BUILD_DIR=dir    where to build (default: build, or build-asan with sanitizers)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
bash scripts/setup.sh
sanitize=${RK_SANITIZE:-OFF}
if [ "$sanitize" = "ON" ]; then default_dir=build-asan; else default_dir=build; fi
build=${BUILD_DIR:-$default_dir}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} -DRK_SANITIZE="$sanitize"
cmake --build "$build" --parallel "$(nproc)"
# The suppressions name system libraries only (scripts/sanitizers/*.supp).
supp=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/sanitizers
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:strict_string_checks=1:suppressions=$supp/asan.supp}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$supp/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:print_stacktrace=1}
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600
