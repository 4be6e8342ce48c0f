# Installation layout and the Debian package. Included from the top CMakeLists.txt after every
# layer, so that the targets and generated files it installs exist.
include(GNUInstallDirs)

# The program's own version: the package and its changelog carry it.
include(${CMAKE_CURRENT_LIST_DIR}/RkProgramVersion.cmake)

# udev reads /usr/lib/udev/rules.d (and /lib/udev/rules.d, the same directory on merged-/usr
# systems); with the prefix /usr the rules land there.
set(RK_UDEV_RULES_DIR "lib/udev/rules.d"
    CACHE STRING "Where the access rules are installed, relative to the prefix")

# The program itself.
if(TARGET rkupdater)
    install(TARGETS rkupdater RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
endif()

# The access rules, made at build time by the code the program checks them with.
if(DEFINED RK_ACCESS_RULES_FILE)
    install(FILES ${RK_ACCESS_RULES_FILE} DESTINATION ${RK_UDEV_RULES_DIR} COMPONENT access_rules)
endif()

# Desktop entry, icon and manual page.
install(FILES ${PROJECT_SOURCE_DIR}/resources/linux/rkupdater.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT desktop)
install(FILES ${PROJECT_SOURCE_DIR}/resources/linux/rkupdater.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT desktop)
set(RK_MAN_PAGE_GZ ${CMAKE_BINARY_DIR}/rkupdater.1.gz)
add_custom_command(OUTPUT ${RK_MAN_PAGE_GZ}
                   COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/docs/rkupdater.1 > ${RK_MAN_PAGE_GZ}
                   DEPENDS ${PROJECT_SOURCE_DIR}/docs/rkupdater.1
                   COMMENT "Compressing the manual page")
add_custom_target(rk_man_page ALL DEPENDS ${RK_MAN_PAGE_GZ})
install(FILES ${RK_MAN_PAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT desktop)

# The package's changelog (a native package keeps it as changelog.gz), with the program's version.
configure_file(${PROJECT_SOURCE_DIR}/resources/linux/debian/changelog.in
               ${CMAKE_BINARY_DIR}/changelog @ONLY)
set(RK_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${RK_CHANGELOG_GZ}
                   COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/changelog > ${RK_CHANGELOG_GZ}
                   DEPENDS ${CMAKE_BINARY_DIR}/changelog
                   COMMENT "Compressing the package changelog")
add_custom_target(rk_changelog ALL DEPENDS ${RK_CHANGELOG_GZ})
install(FILES ${RK_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT desktop)

# The Debian package: `cpack -G DEB` in the build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rkupdater)
set(CPACK_PACKAGE_VERSION ${RK_PROGRAM_VERSION})
set(CPACK_PACKAGE_VENDOR "rkupdater project")
set(CPACK_PACKAGE_CONTACT "rkupdater maintainers <rkupdater@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for a portable media player")
# The extended description, in lines short enough for the package tools.
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "Finds the player on USB in any of its forms (mass storage, MTP, the boot"
       "ROM's recovery bulk and HID devices), brings it into a form that accepts"
       "updates, writes and verifies its firmware, keeps its settings and licence"
       "files and formats its data area when asked. Udev rules give the user at"
       "the local desktop access to the player.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/rkupdater")
# pkexec offers the rules' installation when they are missing; udisks2 unmounts the player's
# volume for the update.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec | policykit-1, udisks2")
if(TARGET rkupdater)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/resources/linux/debian/postinst
                                       ${PROJECT_SOURCE_DIR}/resources/linux/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)

if(RK_BUILD_TESTS AND TARGET rkaccessrules)
    add_test(NAME debian_package_builds_installs_and_purges
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/access/check_deb.sh ${CMAKE_BINARY_DIR}
                     $<TARGET_FILE:rkaccessrules>
                     $<IF:$<TARGET_EXISTS:rkupdater>,program,noprogram>)
    set_tests_properties(debian_package_builds_installs_and_purges PROPERTIES TIMEOUT 600
                         RESOURCE_LOCK rk_install_tree)
endif()
