#!/usr/bin/env bash
# The Windows lane: cross-builds the program, its tools and the suites that apply to Windows with
# MinGW-w64 (cmake/toolchain-mingw64.cmake), runs the suites under Wine with CTest and makes the
# zip package. Everything lives in the build folder: GoogleTest built for the target, the Wine
# prefix (a new one takes about 5 s), the build and the package.
#   windows-lane.sh [--build DIR]          (default build-win)
#   RK_WINDOWS_BUDGET=seconds              the whole lane's time budget (default 1800)
#   RK_WINDOWS_JOBS=n                      build and test jobs (default: nproc)
#   RK_WINDOWS_SIM=OFF                     leaves out the virtual player, its suites,
#                                          rkupdater.exe, rksim.exe and the whole update under
#                                          Wine (default ON)
#   RK_LINUX_RKSIM=path                    the Linux rksim that checks the player rkupdater.exe
#                                          updated (default build/tools/rksim/rksim)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top"
build=build-win
if [ "${1:-}" = "--build" ]; then
    build=$2
    shift 2
fi
mkdir -p "$build"
build=$(cd "$build" && pwd)
budget=${RK_WINDOWS_BUDGET:-1800}
jobs=${RK_WINDOWS_JOBS:-$(nproc)}
start=$(date +%s)
bash scripts/setup.sh

# What is left of the budget, for the next step's timeout; the lane fails once it is spent.
remaining() {
    local left=$((budget - ($(date +%s) - start)))
    if [ "$left" -le 0 ]; then
        echo "windows-lane: the time budget of $budget s is spent" >&2
        exit 124
    fi
    echo "$left"
}

export WINEPREFIX=$build/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompt in a new prefix
# The 64-bit loader, as the toolchain file's emulator; `wine` would look for 32-bit Wine first.
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
# One Wine server for the whole lane (a program then starts in 0.04 s, not 0.5 s); ended at
# exit, which ends only this prefix's programs.
trap '"$wineserver" -k 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    # wineboot's own status says nothing useful; the prefix's registry shows it was made. Its
    # services go on after wineboot returns: wait for them before the build starts programs.
    timeout "$(remaining)" "$wine" wineboot --init >/dev/null 2>&1 || true
    timeout "$(remaining)" "$wineserver" -w
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "windows-lane: no Wine prefix could be made in $WINEPREFIX" >&2
        exit 1
    fi
fi
"$wineserver" -p 2>/dev/null || true  # already running for this prefix: kept
# The first program of a server starts Wine's own services, which live on with the server and
# keep the descriptors they were started with: started here on /dev/null, they hold no pipe of
# a test or of the build's test discovery open (which would wait for its end until timed out).
timeout "$(remaining)" "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
toolchain=$top/cmake/toolchain-mingw64.cmake

# GoogleTest for the target, from Debian's sources, installed into the build folder.
gtest_root=$build/gtest-root
if [ ! -f "$gtest_root/lib/cmake/GTest/GTestConfig.cmake" ]; then
    timeout "$(remaining)" cmake -S /usr/src/googletest -B "$build/googletest" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$gtest_root" -Dgtest_disable_pthreads=OFF >/dev/null
    timeout "$(remaining)" cmake --build "$build/googletest" --parallel "$jobs" --target install \
        >/dev/null
fi

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
timeout "$(remaining)" cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DRK_WIN_PREFIX="$gtest_root" \
    -DCMAKE_PREFIX_PATH="$gtest_root" -DRK_WINDOWS_SIM="${RK_WINDOWS_SIM:-ON}" \
    -DRK_LINUX_RKSIM="${RK_LINUX_RKSIM:-$top/build/tools/rksim/rksim}" "${launcher[@]}"
timeout "$(remaining)" cmake --build "$build" --parallel "$jobs"
built=$(date +%s)
echo "windows-lane: cross build took $((built - start)) s"
# What the cross build used must come from the package lists too.
timeout "$(remaining)" bash scripts/check-packages.sh "$build"

# Each test gets at most 120 s (the slowest case takes about 5 s under Wine), so that a hang
# costs little of the budget, and the run no more than what is left of it. Wine now and then
# fails to start a program at all (seen about once in a dozen lane runs: a case "failed" after
# 10 ms with no output, and passed when run again); a failed case is run once more, and the
# output shows both tries, so a case that fails twice still fails the lane.
timeout "$(remaining)" ctest --test-dir "$build" --output-on-failure --parallel "$jobs" \
    --timeout 120 --repeat until-pass:2
echo "windows-lane: the suites under Wine took $(($(date +%s) - built)) s"

timeout "$(remaining)" cmake --build "$build" --target rk_windows_zip
zip=$(ls "$build"/rkupdater-*-win64.zip)
echo "windows-lane: package $zip"
# The package holds what the programs need beside them and nothing else: the programs (the
# window's templates, strings, icon and manifest are compiled into rkupdater.exe), the driver
# package's setup file as the build wrote it, the read-me and the notices.
root=$(basename "$zip" .zip)
expected=(README.txt NOTICES.txt rkfwinfo.exe driver/rkrecovery.inf
          notices/gcc-mingw-w64-x86-64-posix-runtime.txt notices/mingw-w64-x86-64-dev.txt
          notices/libcli11-dev.txt notices/nlohmann-json3-dev.txt)
if [ "${RK_WINDOWS_SIM:-ON}" != OFF ]; then expected+=(rkupdater.exe rksim.exe); fi
listed=$(cmake -E tar tf "$zip" | grep -v '/$' | sort)
wanted=$(printf "$root/%s\n" "${expected[@]}" | sort)
if [ "$listed" != "$wanted" ]; then
    echo "windows-lane: the package's files are not the expected ones:" >&2
    diff <(echo "$wanted") <(echo "$listed") >&2 || true
    exit 1
fi
unpacked=$build/package-check
rm -rf "$unpacked" && mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip")
cmp "$unpacked/$root/driver/rkrecovery.inf" "$build/driver/rkrecovery.inf" ||
    { echo "windows-lane: the package's setup file is not the one the build wrote" >&2; exit 1; }
grep -q 'driver' "$unpacked/$root/README.txt" ||
    { echo "windows-lane: the read-me says nothing of the driver package" >&2; exit 1; }
rm -rf "$unpacked"
echo "windows-lane: package holds ${#expected[@]} files as expected"
echo "windows-lane: took $(($(date +%s) - start)) s in all"
