/*
 * Converts between bus addresses and the path strings that name USB devices, and builds two other
 * names: the MTP canonical name and the sysfs path of a hidraw descriptor. Everything works on
 * text alone; no device or file is touched.
 */
#include "platform/linux/usb_paths.h"

#include <charconv>
#include <cstdio>

namespace rk::linuxusb {
namespace {

// Accepts decimal digits only, with no sign, space or trailing text, and values up to 255. Leading
// zeros are allowed, so 007 gives 7.
std::optional<std::uint8_t> ParseByte(std::string_view text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value > 255) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::string FormatUsbPath(std::string_view prefix, RkBusAddress where) {
    return std::string(prefix) + std::to_string(where.bus) + ":" + std::to_string(where.address);
}

std::optional<RkBusAddress> ParseUsbPath(std::string_view path, std::string_view prefix) {
    if (path.substr(0, prefix.size()) != prefix) {
        return std::nullopt;
    }
    // What remains must be two numbers around a colon: 1:7 is bus 1, address 7, while 1:7:2 fails
    // because 7:2 is not a number.
    path.remove_prefix(prefix.size());
    const std::size_t colon = path.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const auto bus = ParseByte(path.substr(0, colon));
    const auto address = ParseByte(path.substr(colon + 1));
    if (!bus || !address) {
        return std::nullopt;
    }
    return RkBusAddress{*bus, *address};
}

std::string MtpCanonicalName(std::uint16_t vendorId, std::uint16_t productId, RkBusAddress where) {
    // Bus 1, address 7 with ids 0x1234 and 0x00ab gives usb#vid_1234&pid_00ab#001-007, 29
    // characters, so the buffer has room to spare.
    char text[48];
    std::snprintf(text, sizeof text, "usb#vid_%04x&pid_%04x#%03u-%03u", vendorId, productId,
                  unsigned{where.bus}, unsigned{where.address});
    return text;
}

std::optional<std::string> HidrawDescriptorPath(std::string_view devicePath) {
    constexpr std::string_view kDev = "/dev/";
    if (devicePath.substr(0, kDev.size()) != kDev) {
        return std::nullopt;
    }
    const std::string_view node = devicePath.substr(kDev.size());
    constexpr std::string_view kHidraw = "hidraw";
    // Requires at least one digit and nothing but digits after the name, so no slash or dot can
    // lead the sysfs path elsewhere.
    if (node.substr(0, kHidraw.size()) != kHidraw || node.size() == kHidraw.size() ||
        node.find_first_not_of("0123456789", kHidraw.size()) != std::string_view::npos) {
        return std::nullopt;
    }
    return "/sys/class/hidraw/" + std::string(node) + "/device/report_descriptor";
}

}  // namespace rk::linuxusb
