// The Linux host's HID side: the boot ROM's HID device on its hidraw node.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/linux/usb_system.h"

namespace rk::linuxusb {

// Report descriptors are at most 4 KiB (HID_MAX_DESCRIPTOR_SIZE of the kernel).
inline constexpr std::size_t kMaxHidDescriptor = 4096;

// USB HID devices, one entry per hidraw node (the device objects then check the USB ids).
std::vector<RkUsbDeviceInfo> ListHidDevices(IRkLinuxUsb& usb);

// Opens the hidraw node and reads the report lengths from its report descriptor. A device whose
// descriptor cannot be read or understood reports lengths of 0.
RkSysError OpenHidDevice(const std::shared_ptr<IRkLinuxUsb>& usb, const std::string& path,
                         std::unique_ptr<IRkHidDevice>& device);

}  // namespace rk::linuxusb
