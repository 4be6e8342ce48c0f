# Desktop integration on Linux: child processes of desktop and system tools, and the hold on
# the desktop's automount while the updater runs (GSettings through GIO). Kept apart from the
# host proper: it talks to the user's desktop session, not to the player.
rk_library(rk_platform_linux_desktop SOURCES
    linux/desktop_process.cpp
    linux/desktop_automount.cpp
    linux/gio_settings.cpp
    PUBLIC rk_platform
    PRIVATE PkgConfig::RK_GIO
)
