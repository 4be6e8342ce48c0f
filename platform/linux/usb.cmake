# The Linux host's USB side: the device logic (descriptors, claimed pipes, HID reports, PTP
# sessions) over the USB seam, and the seam's real side on libusb, hidapi on hidraw and libmtp
# (usb_system.cpp, the only file that includes them besides the error table). Included from
# platform/CMakeLists.txt.
find_package(PkgConfig REQUIRED)
# GLOBAL: the tests of the error mapping use libusb's codes themselves.
pkg_check_modules(RK_LIBUSB REQUIRED IMPORTED_TARGET GLOBAL libusb-1.0)
pkg_check_modules(RK_HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
pkg_check_modules(RK_LIBMTP REQUIRED IMPORTED_TARGET libmtp)
rk_library(rk_platform_linux_usb SOURCES
    linux/usb_errors.cpp
    linux/usb_paths.cpp
    linux/usb_descriptors.cpp
    linux/usb_hid_descriptor.cpp
    linux/usb_ptp.cpp
    linux/usb_bulk.cpp
    linux/usb_hid.cpp
    linux/usb_mtp.cpp
    linux/usb_devices.cpp
    linux/usb_system.cpp
    PUBLIC rk_platform
    PRIVATE PkgConfig::RK_LIBUSB PkgConfig::RK_HIDAPI PkgConfig::RK_LIBMTP
)
