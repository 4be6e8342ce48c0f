// The hidapi (hidraw) side of the Linux host: the boot ROM's HID device.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"

namespace rk::linuxusb {

// USB HID devices by their hidraw node (the device objects then check the USB ids).
std::vector<RkUsbDeviceInfo> ListHidDevices();

// Opens the hidraw node and reads the report lengths from its report descriptor. A device whose
// descriptor cannot be read reports lengths of 0.
RkSysError OpenHidrawDevice(const std::string& path, std::unique_ptr<IRkHidDevice>& device);

}  // namespace rk::linuxusb
