# Cross build for 64-bit Windows (Vista and later) with MinGW-w64's posix-thread compilers.
# Programs the build runs (generators, test discovery) and the tests run under Wine.
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
# scripts/windows-lane.sh builds GoogleTest for the target first and passes its prefix in
# RK_WIN_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# 0x0600: Vista, the oldest Windows the thread runtime runs on (it imports GetTickCount64).
set(CMAKE_SYSTEM_VERSION 6.0)

set(RK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${RK_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${RK_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${RK_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "ranlib")
set(CMAKE_STRIP ${RK_MINGW_TRIPLE}-strip CACHE FILEPATH "strip")

# Wine runs what the build makes; WINEPREFIX and WINEDEBUG come from the environment
# (scripts/windows-lane.sh puts the prefix in the build folder).
find_program(RK_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT RK_WINE)
    find_program(RK_WINE NAMES wine REQUIRED)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${RK_WINE})

# One file a program: the C++ and thread runtimes are linked in, so no DLL has to travel
# beside the program (nor be found by Wine).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0600 -DWINVER=0x0600")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0600 -DWINVER=0x0600")

# Libraries and packages of the target only: the MinGW sysroot and the prefix the lane built
# (GoogleTest). Header-only packages (CLI11, nlohmann_json) are the same on both systems and
# come from the build machine's shared folders.
set(CMAKE_FIND_ROOT_PATH /usr/${RK_MINGW_TRIPLE} ${RK_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RK_WIN_PREFIX)

# pkg-config would hand the build machine's libraries (libusb, udev, ...) to the Windows build.
set(ENV{PKG_CONFIG_LIBDIR} "")
set(ENV{PKG_CONFIG_PATH} "")
