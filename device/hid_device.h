// The player's boot ROM as a HID device: the updater image goes to it as output reports, first
// a command report (id 1) that announces the size, then data reports (id 2) that carry it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "device/boot_rom_device.h"

class CRkHidDevice : public CRkBootRomDevice {
public:
    static constexpr std::uint32_t kWriteTimeoutMs = 5000;
    static constexpr std::uint8_t kCommandReportId = 0x01;
    static constexpr std::uint8_t kDataReportId = 0x02;
    static constexpr std::uint8_t kReportFill = 0xDB;
    // The command report's block ends at byte 31: a device with shorter output reports cannot
    // take it (and leaves no room for data below 2 bytes).
    static constexpr std::uint16_t kMinOutputReportLength = 32;

    CRkHidDevice(const RkDeviceContext& context, RkBootRomSetup setup,
                 std::string_view objName = "CRkHidDevice");

    // True for a HID device with the recovery vendor id and one of the three HID product ids.
    static bool IsRecoveryHid(const rk::RkUsbDeviceInfo& info, const CRkConfigInfo& config);

    // Finds and opens the device (RKERR_HID_DEVICE_OPEN when none opens), loads the updater
    // image, reads the report lengths and makes the report buffers. A device whose output
    // reports are shorter than kMinOutputReportLength is refused with RKERR_NO_RECOVERY_DEVICE.
    RkResult Open() override;
    // Sends the command report and the data reports; RKERR_DEVICE_TIMEOUT when a report is not
    // taken in time, RKERR_FW_FILE_WRITE when one is refused.
    RkResult Download();
    RkResult Write() override { return Download(); }
    // Lets go of the device and the image.
    void Close() override;

    std::uint16_t GetOutputReportLength() const { return m_outputReportLength; }
    std::uint16_t GetInputReportLength() const { return m_inputReportLength; }

    // The command report for a payload of `payloadSize` bytes, into `report` (the whole output
    // report, at least kMinOutputReportLength bytes).
    static void BuildCommandReport(std::uint32_t payloadSize, std::span<std::uint8_t> report);

private:
    RkResult WriteReport(std::span<const std::uint8_t> report);
    RkResult SendDataReport(std::uint64_t offset, CRkByteArray& chunk);

    std::unique_ptr<rk::IRkHidDevice> m_pDevice;
    std::uint16_t m_outputReportLength = 0;
    std::uint16_t m_inputReportLength = 0;
    std::unique_ptr<CRkByteArray> m_pInReport;
    std::unique_ptr<CRkByteArray> m_pOutReport;
};
