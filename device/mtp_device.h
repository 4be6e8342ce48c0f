// The player seen as an MTP device. It cannot be updated in this form; the engine only sends
// it a few vendor operations: into recovery or updater mode, erase the boot manager, reset,
// and read the version of its updater drive.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "framework/result.h"
#include "framework/version_info.h"
#include "platform/host.h"

class CRkMtpDevice {
public:
    static constexpr std::uint16_t kOpChipReset = 0x97F1;
    static constexpr std::uint16_t kOpEraseBootManager = 0x97F2;
    static constexpr std::uint16_t kOpResetToRecovery = 0x97F3;
    static constexpr std::uint16_t kOpResetToUpdater = 0x97F4;
    static constexpr std::uint16_t kOpGetUpdaterNandVersion = 0x97F5;
    static constexpr std::uint16_t kResponseOk = 0x2001;
    static constexpr std::uint32_t kUpdaterDriveTag = 0xFE;
    static constexpr std::uint32_t kComponentVersion = 7;

    // Looks through the host's MTP devices for the player: the first whose manufacturer text
    // matches and whose canonical name carries the USB ids. Devices that do not open are
    // passed over.
    CRkMtpDevice(rk::IRkHost& host, std::string_view manufacturer, std::uint16_t vendorId,
                 std::uint16_t productId);
    CRkMtpDevice(const CRkMtpDevice&) = delete;
    CRkMtpDevice& operator=(const CRkMtpDevice&) = delete;

    bool IsFound() const { return m_pDevice != nullptr; }
    // The system error of the last device that did not open, when no player was found (so
    // that "busy" or "no permission" can be told); 0 otherwise.
    rk::RkSysError GetOpenResult() const { return m_openResult; }

    // RKERR_NOT_SUPPORTED without a player or when the operation fails.
    RkResult ResetToRecovery();
    RkResult ResetToUpdater();
    // Sends EraseBootManager, then ChipReset, whatever their outcome; nothing without a player.
    // Always 1.
    int EraseBootManagerAndChipReset();
    // The component version of the updater drive, stored as plain numbers.
    RkResult GetUpdaterNandVersion(CRkVersionInfo* version);
    void Release();

    // The manufacturer text with trailing spaces removed equals `wanted`, ignoring case.
    static bool ManufacturerMatches(std::string_view seen, std::string_view wanted);
    // The canonical name holds "VID_%04X&PID_%04X" of the ids, ignoring case.
    static bool CanonicalNameMatches(std::string_view name, std::uint16_t vendorId,
                                     std::uint16_t productId);

private:
    // True when the call went through and the player answered OK.
    bool Send(std::uint16_t code, std::span<const std::uint32_t> params,
              rk::RkMtpResponse* response = nullptr);

    rk::RkSysError m_openResult = rk::kSysOk;
    std::unique_ptr<rk::IRkMtpDevice> m_pDevice;
};
