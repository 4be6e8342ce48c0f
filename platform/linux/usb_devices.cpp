#include "platform/linux/usb_devices.h"

#include "platform/linux/usb_hid.h"
#include "platform/linux/usb_libusb.h"
#include "platform/linux/usb_mtp.h"

namespace rk::linuxusb {

std::vector<RkUsbDeviceInfo> ListUsbDevices(bool withMtp) {
    std::vector<RkUsbDeviceInfo> devices = ListVendorBulkDevices();
    const std::vector<RkUsbDeviceInfo> hid = ListHidDevices();
    devices.insert(devices.end(), hid.begin(), hid.end());
    if (withMtp) {
        const std::vector<RkUsbDeviceInfo> mtp = ListMtpDevices();
        devices.insert(devices.end(), mtp.begin(), mtp.end());
    }
    return devices;
}

RkSysError OpenBulkDevice(const std::string& path, std::unique_ptr<IRkBulkDevice>& device) {
    return OpenLibusbBulkDevice(path, device);
}

RkSysError OpenHidDevice(const std::string& path, std::unique_ptr<IRkHidDevice>& device) {
    return OpenHidrawDevice(path, device);
}

RkSysError OpenMtpDevice(const std::string& path, std::unique_ptr<IRkMtpDevice>& device) {
    return OpenLibmtpDevice(path, device);
}

bool IsMtpAvailable() {
    return IsMtpLibraryAvailable();
}

}  // namespace rk::linuxusb
