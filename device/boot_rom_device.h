// Common ground of the two devices the player's boot ROM shows when it waits for an updater
// image: the recovery-class bulk device and the HID device. Both find their device through the
// host, load the updater image of the drive table and push its payload to the device; the
// player then restarts as an updater-mode disk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "device/device.h"
#include "device/download_image.h"
#include "platform/host.h"

class CRkConfigInfo;

// What a boot-ROM device needs besides the engine's context (whose host lists and opens the USB
// devices): the product configuration (USB ids, drive table) and the maker of the image.
struct RkBootRomSetup {
    const CRkConfigInfo* pConfig = nullptr;
    RkDownloadImageFactory makeImage;
};

class CRkBootRomDevice : public CRkDevice {
public:
    const std::string& GetDevicePath() const { return m_devicePath; }
    // The loaded image while the device is open (null otherwise).
    const IRkDownloadImage* GetImage() const { return m_pImage.get(); }

    // ---- the form's lifecycle: Open and Close are each class's own, Write is its download --
    // The boot ROM's form from the first successful Open on, also once closed.
    RkDeviceMode GetMode() const override { return m_mode; }
    bool IsOpen() const override { return m_open; }
    // The boot ROM takes no requests: only the image.
    RkResult Detach(RkDetach /*to*/) override { return RKERR_NOT_SUPPORTED; }
    RkResult ReadUpdaterVersion(CRkVersionInfo* /*out*/) override { return RKERR_NOT_SUPPORTED; }

protected:
    CRkBootRomDevice(const RkDeviceContext& context, RkBootRomSetup setup,
                     std::string_view objName);

    // Creates the image of the drive-table entry and checks it: RKERR_NO_MEMORY when it cannot
    // be created, its own code when it failed to load, RKERR_FW_FILE_OPEN when no container
    // was recognised or its payload is empty (nothing to download). A refused image is dropped.
    RkResult LoadImage(std::uint8_t entryIndex);
    // Stores the codes, records this object in the engine's error record, returns the code.
    RkResult Fail(RkResult code, rk::RkSysError systemError = rk::kSysOk);

    // Opens, into `device`, the first device of the host's USB list that `accept` takes and the
    // host operation `open` (IRkHost::OpenBulkDevice, OpenHidDevice) opens, and keeps its path.
    // A device that does not open is passed over. kSysOk, or the system error of the last device
    // that did not open (kSysErrNotFound when none was tried).
    template <class Device, class Accept>
    rk::RkSysError OpenFirstDevice(Accept&& accept,
                                   rk::RkSysError (rk::IRkHostUsb::*open)(const std::string&,
                                                                          std::unique_ptr<Device>&),
                                   std::unique_ptr<Device>& device) {
        rk::IRkHostUsb& usb = m_context.pHost->Usb();
        rk::RkSysError lastError = rk::kSysErrNotFound;
        for (const rk::RkUsbDeviceInfo& info : usb.ListUsbDevices()) {
            if (!accept(info)) {
                continue;
            }
            const rk::RkSysError error = (usb.*open)(info.path, device);
            if (error == rk::kSysOk && device) {
                m_devicePath = info.path;
                return rk::kSysOk;
            }
            device.reset();
            lastError = error != rk::kSysOk ? error : rk::kSysErrIo;
        }
        return lastError;
    }

    // Open went through: the device is open in form `mode`.
    void Opened(RkDeviceMode mode) {
        m_mode = mode;
        m_open = true;
    }

    RkBootRomSetup m_setup;
    std::unique_ptr<IRkDownloadImage> m_pImage;
    std::string m_devicePath;
    RkDeviceMode m_mode = RkDeviceMode::kModeNone;
    bool m_open = false;
};
