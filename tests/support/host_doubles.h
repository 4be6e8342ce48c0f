// Test doubles of the host seam.
// - CRkForwardingHost hands out another host's clock, session and files as they are, and hands
//   each call of the facets tests bend (volumes, volume files, USB) to that host's; a test
//   overrides what it wants to bend (a fixed disk, a letter under another name, a disk that
//   vanishes while it is searched, a file copy that fails).
// - CRkScriptedDisk is a disk handle whose answers a test sets, and which keeps what it was
//   asked: the SCSI requests with their data, offsets, lock attempts, the layout set.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/host.h"

class CRkForwardingHost : public rk::CRkFacetHost,
                          public rk::IRkHostVolumes,
                          public rk::IRkVolumeFiles,
                          public rk::IRkHostUsb {
public:
    // The inner host's clock, session and files; this object's volumes, volume files and USB.
    explicit CRkForwardingHost(rk::IRkHost& inner)
        : CRkFacetHost(rk::FacetsOf(inner)), m_inner(inner) {
        m_facets.volumes = this;
        m_facets.volumeFiles = this;
        m_facets.usb = this;
    }

    // Letters shown under another name: alias -> the inner host's letter. When any is set,
    // only the aliases make up the drive mask.
    std::map<char, char> aliases;

    std::uint32_t GetLogicalDriveMask() override;
    bool IsRemovable(char letter) override { return InnerVolumes().IsRemovable(Inner(letter)); }
    bool IsVolumeOnUsbDevice(char letter, std::uint16_t vendorId,
                             std::uint16_t productId) override {
        return InnerVolumes().IsVolumeOnUsbDevice(Inner(letter), vendorId, productId);
    }
    rk::RkSysError OpenVolume(char letter, std::unique_ptr<rk::IRkDiskHandle>& handle) override {
        return InnerVolumes().OpenVolume(Inner(letter), handle);
    }
    rk::RkSysError OpenPhysicalDrive(std::uint32_t number,
                                     std::unique_ptr<rk::IRkDiskHandle>& handle) override {
        return InnerVolumes().OpenPhysicalDrive(number, handle);
    }
    rk::RkSysError OpenVolumeDisk(char letter,
                                  std::unique_ptr<rk::IRkDiskHandle>& handle) override {
        return InnerVolumes().OpenVolumeDisk(Inner(letter), handle);
    }
    std::string GetVolumeDeviceKey(char letter) override {
        return InnerVolumes().GetVolumeDeviceKey(Inner(letter));
    }

    rk::RkSysError QueryVolume(char letter, rk::RkVolumeInfo& info) override {
        return InnerFiles().QueryVolume(Inner(letter), info);
    }
    rk::RkSysError ListFiles(char letter, std::string_view folder,
                             std::vector<rk::RkFileEntry>& entries) override {
        return InnerFiles().ListFiles(Inner(letter), folder, entries);
    }
    rk::RkSysError CopyFromVolume(char letter, std::string_view volumePath,
                                  const std::string& hostPath) override {
        return InnerFiles().CopyFromVolume(Inner(letter), volumePath, hostPath);
    }
    rk::RkSysError CopyToVolume(char letter, const std::string& hostPath,
                                std::string_view volumePath) override {
        return InnerFiles().CopyToVolume(Inner(letter), hostPath, volumePath);
    }
    rk::RkSysError MakeDirectory(char letter, std::string_view volumePath) override {
        return InnerFiles().MakeDirectory(Inner(letter), volumePath);
    }
    rk::RkSysError DeleteFile(char letter, std::string_view volumePath) override {
        return InnerFiles().DeleteFile(Inner(letter), volumePath);
    }

    bool IsMtpAvailable() override { return m_inner.Usb().IsMtpAvailable(); }
    std::vector<rk::RkUsbDeviceInfo> ListUsbDevices() override {
        return m_inner.Usb().ListUsbDevices();
    }
    rk::RkSysError OpenBulkDevice(const std::string& path,
                                  std::unique_ptr<rk::IRkBulkDevice>& device) override {
        return m_inner.Usb().OpenBulkDevice(path, device);
    }
    rk::RkSysError OpenHidDevice(const std::string& path,
                                 std::unique_ptr<rk::IRkHidDevice>& device) override {
        return m_inner.Usb().OpenHidDevice(path, device);
    }
    rk::RkSysError OpenMtpDevice(const std::string& path,
                                 std::unique_ptr<rk::IRkMtpDevice>& device) override {
        return m_inner.Usb().OpenMtpDevice(path, device);
    }

protected:
    char Inner(char letter) const;
    rk::IRkHostVolumes& InnerVolumes() { return m_inner.Volumes(); }
    rk::IRkVolumeFiles& InnerFiles() { return m_inner.VolumeFiles(); }
    rk::IRkHost& m_inner;
};

// What a scripted disk was asked, shared with the test after the handle is gone.
struct RkScriptedDiskLog {
    struct Request {
        std::vector<std::uint8_t> cdb;
        rk::RkScsiDirection direction = rk::RkScsiDirection::kNone;
        std::vector<std::uint8_t> dataOut;
        std::size_t dataInSize = 0;
        std::uint32_t timeoutSec = 0;
    };
    std::vector<Request> requests;
    std::vector<std::pair<std::uint64_t, std::size_t>> reads;   // offset, bytes
    std::vector<std::pair<std::uint64_t, std::size_t>> writes;  // offset, bytes
    int lockAttempts = 0;
    int unlockAttempts = 0;
    int dismountAttempts = 0;
    std::vector<rk::RkDriveLayout> layoutsSet;
};

class CRkScriptedDisk : public rk::IRkDiskHandle {
public:
    explicit CRkScriptedDisk(std::shared_ptr<RkScriptedDiskLog> log) : m_log(std::move(log)) {}

    // Answers of SCSI requests: called with the request, fills dataIn as it likes. By default
    // every command succeeds and moves all its bytes.
    std::function<rk::RkScsiResult(const rk::RkScsiRequest&)> onScsi;
    // Result of the n-th attempt (from 1) of each volume operation; success by default.
    std::function<rk::RkSysError(int attempt)> onLock, onUnlock, onDismount;
    rk::RkSysError ioError = rk::kSysOk;
    rk::RkSysError geometryError = rk::kSysOk;
    rk::RkSysError layoutError = rk::kSysOk;
    rk::RkDiskGeometry geometry{1000, 11, 255, 63, 512};
    std::uint8_t fill = 0;                 // the bytes reads answer with
    bool endsCommandsAtTimeLimit = false;  // as SG_IO does

    rk::RkScsiResult ExecuteScsi(const rk::RkScsiRequest& request) override;
    // Its commands take the transport's worker, or run straight through as SG_IO's do.
    bool ExecuteScsiHere(const rk::RkScsiRequest& /*request*/, rk::IRkCommandTime& /*time*/,
                         rk::RkScsiResult& /*result*/) override {
        return false;
    }
    bool EndsCommandsAtTheirTimeLimit() const override { return endsCommandsAtTimeLimit; }
    rk::RkSysError ReadAt(std::uint64_t byteOffset, std::span<std::uint8_t> destination) override;
    rk::RkSysError WriteAt(std::uint64_t byteOffset, std::span<const std::uint8_t> source) override;
    rk::RkSysError Lock() override;
    rk::RkSysError Unlock() override;
    rk::RkSysError Dismount() override;
    rk::RkSysError GetGeometry(rk::RkDiskGeometry& out) override;
    rk::RkSysError GetLayout(rk::RkDriveLayout& layout) override;
    rk::RkSysError SetLayout(const rk::RkDriveLayout& layout) override;

private:
    std::shared_ptr<RkScriptedDiskLog> m_log;
    std::mutex m_mutex;
};
