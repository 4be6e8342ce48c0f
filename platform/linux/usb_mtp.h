// The Linux host's MTP side: the player as an MTP device. The MTP library finds MTP devices
// (probing those it does not know) and reads the manufacturer; the vendor operations go as raw
// PTP exchanges on the device's MTP interface, because the library keeps the response
// parameters of a custom operation to itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/linux/usb_system.h"

namespace rk::linuxusb {

// Empty when the MTP library is not usable.
std::vector<RkUsbDeviceInfo> ListMtpDevices(IRkLinuxUsb& usb);

// kSysErrNotSupported when the MTP library is not usable, kSysErrNotFound for a path that names
// no MTP device.
RkSysError OpenMtpDevice(const std::shared_ptr<IRkLinuxUsb>& usb, const std::string& path,
                         std::unique_ptr<IRkMtpDevice>& device);

}  // namespace rk::linuxusb
