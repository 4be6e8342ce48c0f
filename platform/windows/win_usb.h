// The boot ROM's recovery forms on the Windows host.
// - HID: the HID class's device interfaces; a path "\\?\hid#vid_xxxx&pid_xxxx#..." names the
//   device's ids. Opened for overlapped writes; the report lengths come from hid.dll's
//   capabilities, and each output report is one overlapped write waited for within its time
//   limit (a write still pending then is cancelled).
// - Recovery bulk: the interface class the program's driver package gives the boot ROM's
//   device when it binds WinUSB to it (win_driver.h); its path names the ids the same way
//   ("\\?\usb#vid_xxxx&pid_xxxx#..."). The first bulk OUT pipe of the first interface
//   setting takes the blocks; a pipe that stalls is reset, so the next block can go, while the
//   failed one still reports the failure.
// - MTP: the portable devices Windows Portable Devices lists; a device's Plug and Play id is
//   its path and its canonical name (it holds "vid_xxxx&pid_xxxx"). Vendor operations go as
//   MTP operations without a data phase; at most five parameters go out and five come back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/windows/win_sys.h"

namespace rk::winhost {

// The "vid_xxxx&pid_xxxx" of a device path or instance id (any letter case); false when the
// text holds none.
bool ParseUsbIds(std::wstring_view text, std::uint16_t& vendorId, std::uint16_t& productId);

class CRkWinUsb final : public IRkHostUsb {
public:
    explicit CRkWinUsb(std::shared_ptr<IRkWinSys> sys);

    bool IsMtpAvailable() override;
    std::vector<RkUsbDeviceInfo> ListUsbDevices() override;
    RkSysError OpenBulkDevice(const std::string& path,
                              std::unique_ptr<IRkBulkDevice>& device) override;
    RkSysError OpenHidDevice(const std::string& path,
                             std::unique_ptr<IRkHidDevice>& device) override;
    RkSysError OpenMtpDevice(const std::string& path,
                             std::unique_ptr<IRkMtpDevice>& device) override;

private:
    const std::shared_ptr<IRkWinSys> m_sys;
};

}  // namespace rk::winhost
