# RK_PROGRAM_VERSION: the program's own version, read from its version record, so that the
# packages and `rkupdater --version` agree. Included by both systems' packaging.
include_guard(GLOBAL)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/framework/program_version.h)
file(STRINGS ${PROJECT_SOURCE_DIR}/framework/program_version.h RK_VERSION_RECORD
     REGEX "kRkProgramVersionRecord = \"[0-9, ]+\"")
string(REGEX MATCH "\"([0-9, ]+)\"" RK_VERSION_RECORD "${RK_VERSION_RECORD}")
string(REPLACE ", " "." RK_PROGRAM_VERSION "${CMAKE_MATCH_1}")
if(NOT RK_PROGRAM_VERSION MATCHES "^[0-9]+(\\.[0-9]+)+$")
    message(FATAL_ERROR "No program version in framework/program_version.h")
endif()
