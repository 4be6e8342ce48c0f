// Device-change messages of the Windows host. The system layer's hidden window receives
// WM_DEVICECHANGE for every device interface class and the drive letters' broadcasts; this
// part reads each message's record and
// says whether it is a change the device search cares about: a volume, a disk, a HID device,
// the recovery device or a USB device arriving or gone. Anything else (other classes, other
// events, a record too short for its own type or claiming more than it holds) is not.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/host.h"

namespace rk::winhost {

inline constexpr std::uint32_t kDbtDeviceArrival = 0x8000;
inline constexpr std::uint32_t kDbtDeviceRemoveComplete = 0x8004;
inline constexpr std::uint32_t kDbtDevTypVolume = 2;
inline constexpr std::uint32_t kDbtDevTypDeviceInterface = 5;

// DEV_BROADCAST_HDR: size, device type, reserved; a volume's unit mask follows at 12, an
// interface's class GUID at 12 and its name at 28.
inline constexpr std::size_t kBroadcastHeaderSize = 12;
inline constexpr std::size_t kBroadcastVolumeSize = 18;
inline constexpr std::size_t kBroadcastInterfaceMinSize = 28;

std::optional<RkDeviceChangeKind> ParseDeviceChange(std::uint32_t event,
                                                    std::span<const std::uint8_t> record);

}  // namespace rk::winhost
