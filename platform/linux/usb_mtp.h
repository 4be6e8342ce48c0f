// The libmtp side of the Linux host: the player as an MTP device. The library finds MTP devices
// (probing those it does not know) and reads the manufacturer; the vendor operations go as raw
// PTP exchanges on the device's MTP interface, because the library keeps the response
// parameters of a custom operation to itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"

namespace rk::linuxusb {

// False when the MTP library cannot be used.
bool IsMtpLibraryAvailable();

std::vector<RkUsbDeviceInfo> ListMtpDevices();

RkSysError OpenLibmtpDevice(const std::string& path, std::unique_ptr<IRkMtpDevice>& device);

}  // namespace rk::linuxusb
