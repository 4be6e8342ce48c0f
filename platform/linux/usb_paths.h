// The paths the Linux host hands out for USB devices of the recovery and MTP forms, and the
// canonical name of an MTP device. HID devices are named by their hidraw node.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rk::linuxusb {

inline constexpr std::string_view kBulkPathPrefix = "usb-bulk:";
inline constexpr std::string_view kMtpPathPrefix = "usb-mtp:";

struct RkBusAddress {
    std::uint8_t bus = 0;
    std::uint8_t address = 0;
};

// "<prefix><bus>:<address>", both decimal.
std::string FormatUsbPath(std::string_view prefix, RkBusAddress where);
// Nothing unless `path` is exactly that form with numbers from 0 to 255.
std::optional<RkBusAddress> ParseUsbPath(std::string_view path, std::string_view prefix);

// "usb#vid_xxxx&pid_xxxx#bbb-aaa": the ids in lower-case hex, then where the device sits.
std::string MtpCanonicalName(std::uint16_t vendorId, std::uint16_t productId, RkBusAddress where);

// "/sys/class/hidraw/hidrawN/device/report_descriptor" for "/dev/hidrawN"; nothing for any
// other path.
std::optional<std::string> HidrawDescriptorPath(std::string_view devicePath);

}  // namespace rk::linuxusb
