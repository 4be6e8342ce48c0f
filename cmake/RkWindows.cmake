# The Windows build's own settings: which suites it builds and runs, the virtual player's switch,
# and how it sees the header-only libraries. Included from cmake/RkTargets.cmake.
#
# The suites of the Windows build (cross-built with cmake/toolchain-mingw64.cmake, run under
# Wine by scripts/windows-lane.sh), named one by one: a suite joins the Windows lane when it is
# written for both systems, not because it happens to compile. A suite that is not named is still
# defined (its folder's settings apply to it) but neither built nor registered with CTest there.
# Tests run by scripts (bash and the Linux tools) are Linux-only and not listed; so is the
# terminal view's suite (console_tests), whose in-memory streams (open_memstream, fmemopen) are
# POSIX calls.
include_guard(GLOBAL)

set(RK_WINDOWS_SUITES
    framework_tests
    resource_tests
    config_tests
    firmware_tests
    protocol_tests
    device_tests
    fd_io_tests
    codec_tests
    windows_host_tests
    resources_tests
    rkfwinfo_tests
    app_windows_tests
    win32_tests
)

# The suites on the virtual player, with the player itself, rksim.exe, rkupdater.exe and the
# whole update of a virtual player by rkupdater.exe --sim under Wine (tests/app). On by default;
# -DRK_WINDOWS_SIM=OFF leaves them out.
option(RK_WINDOWS_SIM "Windows build: the virtual player, its suites and the programs on it" ON)
set(RK_WINDOWS_SIM_SUITE_NAMES
    sim_tests
    trace_tests
    host_checks_tests
    chunk_alloc_tests
    app_tests
    platform_tests
    device_host_tests
    boot_rom_device_tests
    engine_tests
    update_resume_tests
    formatter_tests
    ui_tests
    trace_replay_tests
)
if(RK_WINDOWS_SIM)
    list(APPEND RK_WINDOWS_SUITES ${RK_WINDOWS_SIM_SUITE_NAMES})
endif()

# Cases of a listed suite that fail on Windows for a known reason, left out there by name
# (RK_WINDOWS_EXCLUDED_<suite>, a gtest filter of negative patterns). firmware_tests: the firmware
# component keeps its image open through std::ifstream, which Windows opens without delete
# sharing, so the file can be neither removed nor renamed while it is loaded.
set(RK_WINDOWS_EXCLUDED_firmware_tests
    "FwComponentTest.NeitherFileNorBoundImage:FwComponentTest.PayloadReadsComeFromTheLoadedFileAndCatchAChange")

# engine_tests: the tree copy's walk meets symbolic links on the machine, which Windows programs
# cannot make.
set(RK_WINDOWS_EXCLUDED_engine_tests "UpdateRunTest.CopyTreeWalksEveryFolderByPathAndFollowsNoLink")

# rk_windows_suite(NAME OUT) — TRUE when suite NAME is built on this system.
function(rk_windows_suite name out)
    if(NOT WIN32 OR name IN_LIST RK_WINDOWS_SUITES)
        set(${out} TRUE PARENT_SCOPE)
    else()
        set(${out} FALSE PARENT_SCOPE)
    endif()
endfunction()

# rk_windows_leave_out_sim() — at the end of the top CMakeLists.txt: without RK_WINDOWS_SIM the
# virtual player's targets stay defined (the layer check sees them) but are not built.
function(rk_windows_leave_out_sim)
    if(NOT WIN32 OR RK_WINDOWS_SIM)
        return()
    endif()
    foreach(target rk_sim rk_platform_sim rksim)
        if(TARGET ${target})
            set_property(TARGET ${target} PROPERTY EXCLUDE_FROM_ALL TRUE)
        endif()
    endforeach()
endfunction()

# The header-only libraries (CLI11, nlohmann_json) are the build machine's: their packages
# point at /usr/include, where the C library's own headers would come before MinGW's. The
# Windows build sees them through a folder of its own that holds those two alone; the targets
# are defined here, so find_package takes them as found.
function(rk_windows_header_libraries)
    if(NOT WIN32)
        return()
    endif()
    set(dir ${CMAKE_BINARY_DIR}/host-headers)
    file(MAKE_DIRECTORY ${dir})
    foreach(sub nlohmann CLI)
        if(NOT EXISTS ${dir}/${sub})
            file(CREATE_LINK /usr/include/${sub} ${dir}/${sub} SYMBOLIC)
        endif()
    endforeach()
    foreach(target nlohmann_json::nlohmann_json CLI11::CLI11)
        add_library(${target} INTERFACE IMPORTED GLOBAL)
        set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${dir})
    endforeach()
endfunction()
