# Cases for the layer rules: small trees written under RK_WORK_DIR, each judged by
# check-layers.cmake (includes) or rk_layer_folder_errors (folders), against the real table.
#   cmake -DRK_WORK_DIR=DIR -P scripts/check-layers-cases.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/RkLayers.cmake)
if(NOT RK_WORK_DIR)
    message(FATAL_ERROR "give -DRK_WORK_DIR=DIR")
endif()
set(failures "")

# include_case(NAME EXPECT FILE TEXT [FILE TEXT]...) — writes the files (TEXT lines joined by
# "|") into a fresh tree and runs the include check on it. EXPECT is "pass" or a regular
# expression the check's output must match (and the check must fail).
function(include_case name expect)
    set(tree ${RK_WORK_DIR}/${name})
    file(REMOVE_RECURSE ${tree})
    set(args ${ARGN})
    while(args)
        list(POP_FRONT args path text)
        string(REPLACE "|" "\n" text "${text}")
        file(WRITE ${tree}/${path} "${text}\n")
    endwhile()
    execute_process(COMMAND ${CMAKE_COMMAND} -DRK_LAYER_ROOT=${tree}
                            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check-layers.cmake
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(expect STREQUAL "pass")
        if(NOT rc EQUAL 0)
            set(failures ${failures} "${name}: expected to pass, got:\n${out}" PARENT_SCOPE)
        endif()
    elseif(rc EQUAL 0 OR NOT out MATCHES "${expect}")
        set(failures ${failures} "${name}: expected a failure matching '${expect}', got:\n${out}"
            PARENT_SCOPE)
    endif()
endfunction()

include_case(within_the_table pass
    device/a.h "#pragma once|#include \"protocol/p.h\"|#include \"platform/host.h\""
    device/a.cpp "#include \"a.h\"|#include \"device/a.h\"|#include \"framework/r.h\"|#include <vector>"
    protocol/p.h "#include <cstdint>"
    platform/sim/s.h "#include \"sim/player.h\"|#include <unistd.h>"
    tools/t/main.cpp "#include \"platform/linux/l.h\"|#include <CLI/CLI.hpp>"
    tests/device/d.cpp "#include \"tests/support/f.h\"|#include \"tools/t/t.h\""
    framework/r.cpp "// #include \"device/a.h\" in a comment|  const char* s = \"#include \\\"device/a.h\\\"\";")
include_case(upward
    "framework/r.h:3: framework includes device \\(device/a.h\\): framework may use no other"
    framework/r.h "#pragma once|#include <cstdint>|#include \"device/a.h\"")
include_case(sideways "protocol/p.cpp:2: protocol includes config \\(config/c.h\\): protocol may use framework\n"
    protocol/p.cpp "#include \"protocol/p.h\"|  #  include \"config/c.h\"")
include_case(seam_includes_an_implementation "platform/host.h:1: platform includes platform/sim"
    platform/host.h "#include \"platform/sim/sim_host.h\"")
include_case(core_includes_a_simulated_host "device/x.cpp:1: device includes platform/sim"
    device/x.cpp "#include \"platform/sim/sim_host.h\"")
include_case(core_includes_an_outside_header "device/x.cpp:2: core layer device includes <libusb.h>"
    device/x.cpp "#include <cstdint>|#include <libusb.h>")
include_case(support_includes_a_suite "tests/support/f.cpp:1: tests/support includes tests "
    tests/support/f.cpp "#include \"tests/device/d.h\"")
include_case(folder_without_a_row "misc/m.cpp: folder misc/ is in no row of the layer table"
    misc/m.cpp "#include \"framework/r.h\"")

# Folders: every built row present (top-level ones with a CMakeLists.txt) but one; a planned
# row's folder present; a folder with a CMakeLists.txt and no row.
set(tree ${RK_WORK_DIR}/folders)
file(REMOVE_RECURSE ${tree})
# The planned row is whichever the table still has first, so the case outlives each one.
set(planned "")
foreach(folder IN LISTS RK_LAYERS)
    string(MAKE_C_IDENTIFIER "${folder}" id)
    if(NOT RK_LAYER_${id}_PLANNED AND NOT folder STREQUAL "protocol")
        file(WRITE ${tree}/${folder}/CMakeLists.txt "")
    elseif(RK_LAYER_${id}_PLANNED AND planned STREQUAL "")
        set(planned ${folder})
    endif()
endforeach()
file(WRITE ${tree}/extras/CMakeLists.txt "")
set(expected
    "layer folder protocol/ is missing (it has a row in the layer table)"
    "folder extras/ has a CMakeLists.txt but no row in the layer table")
if(NOT planned STREQUAL "")
    file(MAKE_DIRECTORY ${tree}/${planned})
    list(APPEND expected
         "folder ${planned}/ exists, but its row in the layer table is marked PLANNED: drop the word")
endif()
rk_layer_folder_errors(${tree} errors)
foreach(message IN LISTS expected)
    if(NOT message IN_LIST errors)
        list(APPEND failures "folders: expected '${message}' among: ${errors}")
    endif()
endforeach()
list(LENGTH errors n)
list(LENGTH expected n_expected)
if(NOT n EQUAL n_expected)
    list(APPEND failures "folders: expected ${n_expected} errors, got ${n}: ${errors}")
endif()

# Links, as configure judges them: a tree with every built row, where protocol links config
# (beside it) and an outside library, and device links both (allowed).
set(tree ${RK_WORK_DIR}/links)
file(REMOVE_RECURSE ${tree} ${tree}-build)
foreach(folder IN LISTS RK_LAYERS)
    string(MAKE_C_IDENTIFIER "${folder}" id)
    if(NOT RK_LAYER_${id}_PLANNED)
        file(WRITE ${tree}/${folder}/CMakeLists.txt "")
    endif()
endforeach()
get_filename_component(repo "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
file(WRITE ${tree}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(layer_links NONE)
include(${repo}/cmake/RkLayers.cmake)
rk_add_layers()
rk_check_layer_links()
")
file(WRITE ${tree}/config/CMakeLists.txt "add_library(c INTERFACE c.h)\n")
file(WRITE ${tree}/protocol/CMakeLists.txt
     "add_library(p INTERFACE p.h)\ntarget_link_libraries(p INTERFACE c m)\n")
file(WRITE ${tree}/device/CMakeLists.txt
     "add_library(d INTERFACE d.h)\ntarget_link_libraries(d INTERFACE p c)\n")
foreach(header config/c protocol/p device/d)
    file(WRITE ${tree}/${header}.h "")
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${tree} -B ${tree}-build -DRK_BUILD_TESTS=OFF
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REGEX REPLACE "[ \n]+" " " flat "${out}")
foreach(expect "p \\(protocol\\) links c \\(config\\): protocol may use framework"
               "p \\(protocol, core\\) links the outside library m")
    if(rc EQUAL 0 OR NOT flat MATCHES "${expect}")
        list(APPEND failures "links: expected a failed configure matching '${expect}', got:\n${out}")
    endif()
endforeach()
if(flat MATCHES " d \\(device\\)")
    list(APPEND failures "links: device's links are allowed, got:\n${out}")
endif()

if(failures)
    list(JOIN failures "\n\n" text)
    message(FATAL_ERROR "${text}")
endif()
