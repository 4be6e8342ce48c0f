# Windows: the single instance's named mutex and pipe, the recovery driver package's check
# and staging and the system's error texts against the fake system layer, in one suite; with
# the virtual player, the whole update of a player by rkupdater.exe --sim under Wine, checked by
# Linux's rksim.
rk_test(app_windows_tests SOURCES
    instance_win_test.cpp
    recovery_driver_win_test.cpp
    system_error_texts_win_test.cpp
    ../platform/windows/fake_win_sys.cpp
    DEPS rk_app rk_recovery_driver rk_win_error_texts
)

if(RK_WINDOWS_SIM)
    # RK_LINUX_RKSIM: the Linux build's rksim, which reads the player the Windows programs left.
    set(RK_LINUX_RKSIM "${PROJECT_SOURCE_DIR}/build/tools/rksim/rksim"
        CACHE FILEPATH "the Linux rksim that checks players the Windows programs updated")
    add_test(NAME rkupdater_exe_update
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows_update_test.sh
                     ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:rkupdater>
                     $<TARGET_FILE:rksim> ${RK_LINUX_RKSIM})
    # The three share the prefix's Wine server, and with it the program's single-instance mutex:
    # one at a time, or a second copy finds the first holding it.
    set_tests_properties(rkupdater_exe_update PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
                         RESOURCE_LOCK rkupdater_exe_instance)
    # An update cut by an unplug, finished by a second process from the program's data folder.
    add_test(NAME rkupdater_exe_resume
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows_update_test.sh
                     ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:rkupdater>
                     $<TARGET_FILE:rksim> ${RK_LINUX_RKSIM} resume)
    set_tests_properties(rkupdater_exe_resume PROPERTIES TIMEOUT 300
                         RESOURCE_LOCK rkupdater_exe_instance)
    # The program on the Windows host itself (no --sim): it starts, searches and asks for the
    # player; an unattended second copy finds it holding the lock.
    add_test(NAME rkupdater_exe_windows_host
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows_host_run_test.sh
                     ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:rkupdater>)
    set_tests_properties(rkupdater_exe_windows_host PROPERTIES TIMEOUT 120
                         RESOURCE_LOCK rkupdater_exe_instance)
endif()
