// The Linux host's USB side in one place: the devices of the recovery, HID and MTP forms and
// their handles. The Linux host's IRkHost implementation answers ListUsbDevices and the
// Open…Device operations with these.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"

namespace rk::linuxusb {

// Vendor-class bulk devices, USB HID devices and (when `withMtp`) MTP devices.
std::vector<RkUsbDeviceInfo> ListUsbDevices(bool withMtp);
RkSysError OpenBulkDevice(const std::string& path, std::unique_ptr<IRkBulkDevice>& device);
RkSysError OpenHidDevice(const std::string& path, std::unique_ptr<IRkHidDevice>& device);
RkSysError OpenMtpDevice(const std::string& path, std::unique_ptr<IRkMtpDevice>& device);
bool IsMtpAvailable();

}  // namespace rk::linuxusb
