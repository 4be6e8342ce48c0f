# rk_tool_packages(OUT) — writes OUT, a C++ fragment of table rows {"program", "package"}: every
# program that a line of the package lists (scripts/packages.d/*.txt) names after its package.
# The lists stay the one place that says which package brings which outside program; the build
# configures again when a list changes.
function(rk_tool_packages out)
    file(GLOB lists CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/scripts/packages.d/*.txt)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${lists})
    set(rows "")
    foreach(list IN LISTS lists)
        file(STRINGS ${list} lines)
        foreach(line IN LISTS lines)
            string(REGEX REPLACE "#.*" "" line "${line}")
            string(REGEX MATCHALL "[^ \t]+" words "${line}")
            list(LENGTH words count)
            if(count GREATER 1)
                list(POP_FRONT words package)
                foreach(program IN LISTS words)
                    if(NOT program MATCHES "^[A-Za-z0-9._+-]+$" OR
                       NOT package MATCHES "^[a-z0-9.+-]+$")
                        message(FATAL_ERROR "${list}: '${package} ${program}' is no package and program")
                    endif()
                    list(APPEND rows "{\"${program}\", \"${package}\"},")
                endforeach()
            endif()
        endforeach()
    endforeach()
    list(SORT rows)
    list(JOIN rows "\n" RK_TOOL_PACKAGE_ROWS)
    file(CONFIGURE OUTPUT ${out} CONTENT "// Generated from scripts/packages.d by cmake/RkToolPackages.cmake.
@RK_TOOL_PACKAGE_ROWS@
" @ONLY)
endfunction()
