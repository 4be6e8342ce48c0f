// Claimed USB interfaces of the Linux host: the boot ROM's recovery-class bulk device, and the
// raw bulk pipes of an MTP interface for the PTP exchanges the MTP library cannot do. The
// interface and its endpoints come from the device's configuration; the transfers go through
// the USB seam (usb_system.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/linux/usb_paths.h"
#include "platform/linux/usb_ptp.h"
#include "platform/linux/usb_system.h"

namespace rk::linuxusb {

// Devices with a vendor-specific interface that has a bulk OUT endpoint: the candidates for
// the boot ROM's recovery-class device (the device objects then check the USB ids).
std::vector<RkUsbDeviceInfo> ListVendorBulkDevices(IRkLinuxUsb& usb);

// kSysErrNotFound for a path that names no device on the bus, kSysErrNotSupported for a device
// without the recovery interface.
RkSysError OpenBulkDevice(const std::shared_ptr<IRkLinuxUsb>& usb, const std::string& path,
                          std::unique_ptr<IRkBulkDevice>& device);

// Claims the MTP interface (bulk OUT, bulk IN, interrupt IN) of the device at `where`. Fails
// with kSysErrBusy while another program (a desktop's MTP handler) holds it.
RkSysError OpenPtpPipe(const std::shared_ptr<IRkLinuxUsb>& usb, RkBusAddress where,
                       std::unique_ptr<IRkPtpPipe>& pipe);

}  // namespace rk::linuxusb
