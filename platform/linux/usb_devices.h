// The Linux host's USB side in one place: the devices of the recovery, HID and MTP forms and
// their handles, over the USB seam (usb_system.h). The Linux host answers ListUsbDevices, the
// Open…Device operations and IsMtpAvailable with these.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/linux/usb_system.h"

namespace rk::linuxusb {

// Vendor-class bulk devices, USB HID devices and (when MTP is available) MTP devices.
std::vector<RkUsbDeviceInfo> ListUsbDevices(IRkLinuxUsb& usb);
// The MTP library is initialised and can reach the bus; the one answer of the host.
bool IsMtpAvailable(IRkLinuxUsb& usb);

}  // namespace rk::linuxusb
