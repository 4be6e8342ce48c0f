/*
 * Joins three separate device listings into one, vendor bulk first, then HID, then MTP, and passes
 * the availability question on to the seam. Entries are appended as they come and never compared
 * between the lists.
 */
#include "platform/linux/usb_devices.h"

#include "platform/linux/usb_bulk.h"
#include "platform/linux/usb_hid.h"
#include "platform/linux/usb_mtp.h"

namespace rk::linuxusb {

std::vector<RkUsbDeviceInfo> ListUsbDevices(IRkLinuxUsb& usb) {
    std::vector<RkUsbDeviceInfo> devices = ListVendorBulkDevices(usb);
    const std::vector<RkUsbDeviceInfo> hid = ListHidDevices(usb);
    devices.insert(devices.end(), hid.begin(), hid.end());
    const std::vector<RkUsbDeviceInfo> mtp = ListMtpDevices(usb);
    devices.insert(devices.end(), mtp.begin(), mtp.end());
    return devices;
}

bool IsMtpAvailable(IRkLinuxUsb& usb) {
    return usb.MtpUsable();
}

}  // namespace rk::linuxusb
