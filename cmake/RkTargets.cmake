# Shared compile settings for every target of the project.
add_library(rk_options INTERFACE)
target_compile_options(rk_options INTERFACE -Wall -Wextra -Wpedantic -Werror -Wshadow
                                            -Wnon-virtual-dtor -Wconversion -Wno-sign-conversion)
target_include_directories(rk_options INTERFACE ${PROJECT_SOURCE_DIR})
if(RK_SANITIZE)
    target_compile_options(rk_options INTERFACE -fsanitize=address,undefined
                                                -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(rk_options INTERFACE -fsanitize=address,undefined)
endif()
if(RK_SANITIZE OR RK_TSAN)
    # -O1 is the level the sanitizers are made for: their reports stay exact, and the compiler
    # spends half the time it spends at -O2 on instrumented code (most of a CI run's build).
    target_compile_options(rk_options INTERFACE $<$<CONFIG:RelWithDebInfo>:-O1>)
    # Reports need file and line, which the line tables give; where each variable lives at
    # each instruction is for a debugger, and tracking it costs GCC a fifth of the build.
    set(rk_gcc_release $<AND:$<CONFIG:RelWithDebInfo>,$<CXX_COMPILER_ID:GNU>>)
    target_compile_options(
        rk_options INTERFACE "$<${rk_gcc_release}:-fno-var-tracking-assignments;-fno-var-tracking>")
endif()
if(RK_TSAN)
    if(RK_SANITIZE)
        message(FATAL_ERROR "RK_TSAN and RK_SANITIZE exclude each other: use two build folders")
    endif()
    target_compile_options(rk_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(rk_options INTERFACE -fsanitize=thread)
    # The test lists are read when the tests run, so a build never runs an instrumented binary.
    set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
find_package(Threads REQUIRED)
target_link_libraries(rk_options INTERFACE Threads::Threads)

# rk_library(NAME SOURCES... [PUBLIC DEP...] [PRIVATE DEP...]) — a layer library with the
# project's settings. PUBLIC: libraries whose types the library's own headers show; PRIVATE: the
# ones only its sources use. Each must belong to a layer the table lets this one use.
function(rk_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE;DEPS" ${ARGN})
    if(DEFINED ARG_DEPS OR "DEPS" IN_LIST ARGN)
        message(FATAL_ERROR "rk_library(${name}): name each dependency PUBLIC (its types appear in "
                            "${name}'s headers) or PRIVATE (used by the sources only), not DEPS")
    endif()
    if(ARG_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "rk_library(${name}): unknown words ${ARG_UNPARSED_ARGUMENTS}")
    endif()
    add_library(${name} STATIC ${ARG_SOURCES})
    target_link_libraries(${name} PUBLIC rk_options ${ARG_PUBLIC})
    if(ARG_PRIVATE)
        target_link_libraries(${name} PRIVATE ${ARG_PRIVATE})
    endif()
endfunction()

# rk_test(NAME SOURCES... [DEPS ...]) — a GoogleTest executable registered with CTest.
# On Windows only the suites cmake/RkWindows.cmake names are built: any other is defined
# without its libraries (some exist on Linux only) and left out of the build and of CTest.
include(${CMAKE_CURRENT_LIST_DIR}/RkWindows.cmake)
function(rk_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    rk_windows_suite(${name} built)
    if(NOT built)
        add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE rk_options ${ARG_DEPS} GTest::gtest GTest::gmock
                                          GTest::gtest_main)
    set(filter "")
    if(WIN32 AND DEFINED RK_WINDOWS_EXCLUDED_${name})
        set(filter TEST_FILTER "-${RK_WINDOWS_EXCLUDED_${name}}")
    endif()
    gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                         DISCOVERY_TIMEOUT 60 ${filter})
endfunction()
