// The player seen as an MTP device. It cannot be updated in this form; the engine only sends
// it a few vendor operations: into recovery or updater mode, erase the boot manager, reset,
// and read the version of its updater drive.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "framework/base.h"
#include "framework/error.h"
#include "framework/result.h"
#include "framework/version_info.h"
#include "platform/host.h"

class CRkMtpDevice : public CRkBase {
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
    // passed over. A failed operation is recorded in `pError` when given.
    CRkMtpDevice(rk::IRkHost& host, std::string_view manufacturer, std::uint16_t vendorId,
                 std::uint16_t productId, CRkError* pError = nullptr);
    CRkMtpDevice(const CRkMtpDevice&) = delete;
    CRkMtpDevice& operator=(const CRkMtpDevice&) = delete;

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

    CRkError* m_pError = nullptr;
    rk::RkSysError m_openResult = rk::kSysOk;
    rk::RkSysError m_lastSystemError = rk::kSysOk;
    std::uint16_t m_lastResponseCode = 0;
    std::unique_ptr<rk::IRkMtpDevice> m_pDevice;
};
