// The player's boot ROM as a recovery-class bulk device: the updater image goes to it as plain
// 4096-byte writes, the last one carrying only what is left of the payload.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "device/boot_rom_device.h"

class CRkRecoveryDev : public CRkBootRomDevice {
public:
    static constexpr std::uint32_t kBlockSize = 4096;
    static constexpr std::uint32_t kWriteTimeoutMs = 1000;
    // Devices of the recovery driver are numbered; these are the numbers tried.
    static constexpr std::size_t kMaxDeviceNumber = 100;

    CRkRecoveryDev(const RkDeviceContext& context, RkBootRomSetup setup,
                   std::string_view objName = "CRkRecoveryDev");

    // Finds and opens the device, then loads the updater image. On the Linux host the device
    // is the recovery-class device with the product's recovery USB ids; on the other host
    // classes it is the first of the recovery driver's numbered devices that opens.
    // RKERR_NO_RECOVERY_DEVICE when none opens; the image's failures as LoadImage says.
    RkResult Open() override;
    // Sends the whole payload; the device stays open. RKERR_DEVICE_TIMEOUT when a write is not
    // done in time, RKERR_FW_FILE_WRITE when one is refused or moves fewer bytes.
    RkResult Download();
    RkResult Write() override { return Download(); }
    // Lets go of the device and the image.
    void Close() override;

private:
    RkResult WriteBlock(std::span<const std::uint8_t> block);

    std::unique_ptr<rk::IRkBulkDevice> m_pDevice;
};
