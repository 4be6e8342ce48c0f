# The Windows package: a zip of the programs, the recovery form's driver package, the read-me
# and the notices of what is linked into them (`cmake --build build-win --target
# rk_windows_zip`). Included from the top CMakeLists.txt in the Windows build, after every layer.
include(${CMAKE_CURRENT_LIST_DIR}/RkProgramVersion.cmake)

set(rk_zip_name rkupdater-${RK_PROGRAM_VERSION}-win64)
set(rk_zip_root ${CMAKE_BINARY_DIR}/package/${rk_zip_name})
set(RK_WINDOWS_ZIP ${CMAKE_BINARY_DIR}/${rk_zip_name}.zip)
set(rk_zip_programs "")
foreach(program rkupdater rksim rkfwinfo)
    if(TARGET ${program})
        get_target_property(excluded ${program} EXCLUDE_FROM_ALL)
        if(NOT excluded)
            list(APPEND rk_zip_programs ${program})
        endif()
    endif()
endforeach()
set(rk_zip_copies "")
foreach(program IN LISTS rk_zip_programs)
    # The package's programs without their debug information (the build folder keeps it).
    list(APPEND rk_zip_copies COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${program}>
         ${rk_zip_root}/ COMMAND ${CMAKE_STRIP} --strip-debug
         ${rk_zip_root}/$<TARGET_FILE_NAME:${program}>)
endforeach()
# The licences of the runtime and header-only libraries linked in, as Debian ships them.
set(rk_notice_packages gcc-mingw-w64-x86-64-posix-runtime mingw-w64-x86-64-dev libcli11-dev
                       nlohmann-json3-dev)
foreach(package IN LISTS rk_notice_packages)
    list(APPEND rk_zip_copies COMMAND ${CMAKE_COMMAND} -E copy
         /usr/share/doc/${package}/copyright ${rk_zip_root}/notices/${package}.txt)
endforeach()
# The recovery form's driver package: its setup file written by the function rkupdater.exe
# stages it from (rk_recovery_inf, run under Wine), so the two cannot differ.
set(RK_RECOVERY_INF ${CMAKE_BINARY_DIR}/driver/rkrecovery.inf)
add_custom_command(
    OUTPUT ${RK_RECOVERY_INF}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/driver
    COMMAND rk_recovery_inf ${RK_RECOVERY_INF}
    DEPENDS rk_recovery_inf
    COMMENT "Writing the recovery driver's setup file"
    VERBATIM)
add_custom_target(rk_recovery_inf_file DEPENDS ${RK_RECOVERY_INF})
# The program's suite holds the written file to the text the program stages.
if(TARGET app_windows_tests)
    add_dependencies(app_windows_tests rk_recovery_inf_file)
    target_compile_definitions(app_windows_tests PRIVATE RK_RECOVERY_INF="${RK_RECOVERY_INF}")
endif()
add_custom_command(
    OUTPUT ${RK_WINDOWS_ZIP}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${rk_zip_root} ${RK_WINDOWS_ZIP}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${rk_zip_root}/notices ${rk_zip_root}/driver
    ${rk_zip_copies}
    COMMAND ${CMAKE_COMMAND} -E copy ${RK_RECOVERY_INF} ${rk_zip_root}/driver/
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/resources/windows/README.txt
            ${PROJECT_SOURCE_DIR}/resources/windows/NOTICES.txt ${rk_zip_root}/
    COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_BINARY_DIR}/package
            ${CMAKE_COMMAND} -E tar cf ${RK_WINDOWS_ZIP} --format=zip ${rk_zip_name}
    DEPENDS ${rk_zip_programs} ${RK_RECOVERY_INF} ${PROJECT_SOURCE_DIR}/resources/windows/README.txt
            ${PROJECT_SOURCE_DIR}/resources/windows/NOTICES.txt
    COMMENT "Packing ${rk_zip_name}.zip"
    VERBATIM)
add_custom_target(rk_windows_zip DEPENDS ${RK_WINDOWS_ZIP})
