// The player seen as an MTP device. It cannot be updated in this form; the engine only sends
// it a few vendor operations: into recovery or updater mode, erase the boot manager, reset,
// and read the version of its updater drive.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "device/device.h"
#include "framework/result.h"
#include "framework/version_info.h"
#include "platform/host.h"

class CRkMtpDevice : public CRkDevice {
public:
    static constexpr std::uint16_t kOpChipReset = 0x97F1;
    static constexpr std::uint16_t kOpEraseBootManager = 0x97F2;
    static constexpr std::uint16_t kOpResetToRecovery = 0x97F3;
    static constexpr std::uint16_t kOpResetToUpdater = 0x97F4;
    static constexpr std::uint16_t kOpGetUpdaterNandVersion = 0x97F5;
    static constexpr std::uint16_t kResponseOk = 0x2001;
    static constexpr std::uint32_t kUpdaterDriveTag = 0xFE;
    static constexpr std::uint32_t kComponentVersion = 7;

    // The player as the MTP device whose manufacturer text matches and whose canonical name
    // carries the USB ids, looked for on the context's host by Open. A failed operation is
    // recorded in the context's error record when there is one.
    CRkMtpDevice(const RkDeviceContext& context, std::string_view manufacturer,
                 std::uint16_t vendorId, std::uint16_t productId);
    CRkMtpDevice(CRkMtpDevice&&) = default;
    CRkMtpDevice& operator=(CRkMtpDevice&&) = delete;

    // ---- the form's lifecycle ---------------------------------------------------------------
    RkDeviceMode GetMode() const override {
        return m_found ? RkDeviceMode::kModeMtp : RkDeviceMode::kModeNone;
    }
    bool IsOpen() const override { return IsFound(); }
    // Looks through the host's MTP devices for the player: the first that matches is kept.
    // Devices that do not open are passed over. 0 when found; RKERR_DEVICE_NOT_FOUND
    // otherwise (GetOpenResult tells why the last one did not open).
    RkResult Open() override;
    // ResetToUpdater, ResetToRecovery, or EraseBootManagerAndChipReset (then 0).
    RkResult Detach(RkDetach to) override;
    RkResult ReadUpdaterVersion(CRkVersionInfo* out) override { return GetUpdaterNandVersion(out); }
    // Nothing can be written to this form.
    RkResult Write() override { return RKERR_NOT_SUPPORTED; }
    // Release.
    void Close() override { Release(); }

    bool IsFound() const { return m_pDevice != nullptr; }
    // The system error of the last device that did not open, when no player was found (so
    // that "busy" or "no permission" can be told); 0 otherwise.
    rk::RkSysError GetOpenResult() const { return m_openResult; }

    // RKERR_NOT_SUPPORTED without a player or when the operation fails; the failure is recorded
    // with the host call's system error (kSysErrNoDevice without a player) and, as the extra
    // text, the operation and the player's response code.
    RkResult ResetToRecovery();
    RkResult ResetToUpdater();
    // Sends EraseBootManager, then ChipReset, whatever their outcome (kept, not recorded);
    // nothing without a player. Always 1.
    int EraseBootManagerAndChipReset();
    // The component version of the updater drive, stored as plain numbers. An OK answer with
    // fewer than three return values fails as well.
    RkResult GetUpdaterNandVersion(CRkVersionInfo* version);
    void Release();

    // What the last vendor operation came back with: the host call's system error (0 when the
    // call went through) and the player's response code (0 when no response arrived).
    rk::RkSysError GetLastSystemError() const { return m_lastSystemError; }
    std::uint16_t GetLastResponseCode() const { return m_lastResponseCode; }

    // The manufacturer text with trailing spaces removed equals `wanted`, ignoring case.
    static bool ManufacturerMatches(std::string_view seen, std::string_view wanted);
    // The canonical name holds "VID_%04X&PID_%04X" of the ids, ignoring case.
    static bool CanonicalNameMatches(std::string_view name, std::uint16_t vendorId,
                                     std::uint16_t productId);

private:
    // Sends one operation and keeps its system error and response code. True when the call went
    // through and the player answered OK.
    bool Send(std::uint16_t code, std::span<const std::uint32_t> params,
              rk::RkMtpResponse* response = nullptr);
    // Records RKERR_NOT_SUPPORTED for operation `code` with the kept system error and response
    // code (and `detail` after them), and returns it.
    RkResult Fail(std::uint16_t code, std::string_view detail = {});

    std::string m_manufacturer;
    std::uint16_t m_vendorId = 0;
    std::uint16_t m_productId = 0;
    bool m_found = false;  // by the last Open; Release leaves it
    rk::RkSysError m_openResult = rk::kSysOk;
    rk::RkSysError m_lastSystemError = rk::kSysOk;
    std::uint16_t m_lastResponseCode = 0;
    std::unique_ptr<rk::IRkMtpDevice> m_pDevice;
};
