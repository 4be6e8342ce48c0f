// Test doubles for the boot-ROM and MTP devices: an updater image held in memory, and a host
// that passes everything to another host (the simulated one) while recording each block and
// report written, and that can add devices of its own to the USB list or refuse to open some.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/download_image.h"
#include "tests/support/host_doubles.h"

class CRkMemoryImage : public IRkDownloadImage {
public:
    explicit CRkMemoryImage(std::vector<std::uint8_t> payload, RkResult loadResult = 0,
                            bool usable = true)
        : m_payload(std::move(payload)), m_loadResult(loadResult), m_usable(usable) {}
    RkResult GetLoadResult() const override { return m_loadResult; }
    bool IsUsable() const override { return m_usable; }
    std::uint64_t GetPayloadSize() const override { return m_payload.size(); }
    RkResult ReadPadded(std::uint64_t offset, std::uint32_t length,
                        CRkByteArray& destination) const override;

private:
    std::vector<std::uint8_t> m_payload;
    RkResult m_loadResult;
    bool m_usable;
};

// Payload bytes that differ from their neighbours and are never 0xFF.
std::vector<std::uint8_t> PatternPayload(std::size_t size);

class CRkRecordingHost : public CRkForwardingHost {
public:
    explicit CRkRecordingHost(rk::IRkHost& inner) : CRkForwardingHost(inner) {}

    // Every block or report written, in order.
    std::vector<std::vector<std::uint8_t>> writes;
    // The time limit of each write.
    std::vector<std::uint32_t> timeouts;
    // Extra entries appended to the USB list (their opens fail with `extraOpenError`).
    std::vector<rk::RkUsbDeviceInfo> extraDevices;
    rk::RkSysError extraOpenError = rk::kSysErrAccess;
    // Fakes for HID: the lengths an opened HID device reports instead of the player's.
    std::optional<std::uint16_t> hidOutputLength;
    // When set, answers each write instead of the player (bytes transferred for bulk).
    std::function<rk::RkSysError(std::size_t index, std::uint32_t& transferred)> answer;

    std::vector<rk::RkUsbDeviceInfo> ListUsbDevices() override;
    rk::RkSysError OpenBulkDevice(const std::string& path,
                                  std::unique_ptr<rk::IRkBulkDevice>& device) override;
    rk::RkSysError OpenHidDevice(const std::string& path,
                                 std::unique_ptr<rk::IRkHidDevice>& device) override;
    rk::RkSysError OpenMtpDevice(const std::string& path,
                                 std::unique_ptr<rk::IRkMtpDevice>& device) override;

    // Used by the wrapped devices.
    rk::RkSysError Record(std::span<const std::uint8_t> bytes, std::uint32_t timeoutMs,
                          std::uint32_t& transferred, bool& answered);

private:
    bool IsExtra(const std::string& path) const;
};
