// Test doubles for the boot-ROM and MTP devices: an updater image held in memory, and a host
// that passes everything to the simulated host while recording each block and report written,
// and that can add devices of its own to the USB list or refuse to open some.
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
#include "platform/sim/sim_host.h"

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

class CRkRecordingHost : public rk::IRkHost {
public:
    explicit CRkRecordingHost(rk::CRkSimHost& inner) : m_inner(inner) {}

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

    rk::IRkClock& Clock() override { return m_inner.Clock(); }
    rk::HostOsClass GetHostOsClass() override { return m_inner.GetHostOsClass(); }
    bool IsUserAdmin() override { return m_inner.IsUserAdmin(); }
    bool IsMtpAvailable() override { return m_inner.IsMtpAvailable(); }
    std::unique_ptr<rk::IRkHostToken> AcquireInstanceLock(std::string_view name,
                                                          rk::RkSysError& error) override {
        return m_inner.AcquireInstanceLock(name, error);
    }
    std::unique_ptr<rk::IRkHostToken> SubscribeDeviceChanges(
        std::function<void(const rk::RkDeviceChange&)> onChange) override {
        return m_inner.SubscribeDeviceChanges(std::move(onChange));
    }
    std::uint32_t GetLogicalDriveMask() override { return m_inner.GetLogicalDriveMask(); }
    bool IsRemovable(char letter) override { return m_inner.IsRemovable(letter); }
    bool IsVolumeOnUsbDevice(char letter, std::uint16_t vendorId,
                             std::uint16_t productId) override {
        return m_inner.IsVolumeOnUsbDevice(letter, vendorId, productId);
    }
    rk::RkSysError OpenVolume(char letter, std::unique_ptr<rk::IRkDiskHandle>& handle) override {
        return m_inner.OpenVolume(letter, handle);
    }
    rk::RkSysError OpenPhysicalDrive(std::uint32_t number,
                                     std::unique_ptr<rk::IRkDiskHandle>& handle) override {
        return m_inner.OpenPhysicalDrive(number, handle);
    }
    rk::RkSysError QueryVolume(char letter, rk::RkVolumeInfo& info) override {
        return m_inner.QueryVolume(letter, info);
    }
    rk::RkSysError ListFiles(char letter, std::string_view folder,
                             std::vector<rk::RkFileEntry>& entries) override {
        return m_inner.ListFiles(letter, folder, entries);
    }
    rk::RkSysError CopyFromVolume(char letter, std::string_view volumePath,
                                  const std::string& hostPath) override {
        return m_inner.CopyFromVolume(letter, volumePath, hostPath);
    }
    rk::RkSysError CopyToVolume(char letter, const std::string& hostPath,
                                std::string_view volumePath) override {
        return m_inner.CopyToVolume(letter, hostPath, volumePath);
    }
    rk::RkSysError MakeDirectory(char letter, std::string_view volumePath) override {
        return m_inner.MakeDirectory(letter, volumePath);
    }
    rk::RkSysError DeleteFile(char letter, std::string_view volumePath) override {
        return m_inner.DeleteFile(letter, volumePath);
    }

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
    rk::CRkSimHost& m_inner;
};
