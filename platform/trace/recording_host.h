// A host that hands every call to another host and writes each exchange to a trace file
// (platform/trace/trace_file.h): arguments, results, returned data, the host clock's time and
// duration, device-change events as they are delivered. Objects it hands out (disk handles, USB
// devices) are recorded the same way under an id of their own ("h3").
//
// The clock and the instance lock's token are not exchanges with a player and are not recorded
// beyond the lock's result. Recording never changes an answer: a trace that cannot be written
// (or has reached its size limit) ends with a comment line and the run goes on unrecorded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host.h"

namespace rk::trace {

struct RkTraceOptions {
    // Data sent to the devices written whole instead of as digests above 64 bytes.
    bool wholeData = false;
    // The file stops growing here (a comment line says so).
    std::uint64_t maxBytes = 256ULL << 20;
    // A comment for the file's second line (program and version, say).
    std::string note;
};

class CRkTraceWriter;

class CRkRecordingHost final : public IRkHost,
                               public IRkHostSession,
                               public IRkHostVolumes,
                               public IRkVolumeFiles,
                               public IRkHostFiles,
                               public IRkHostUsb {
public:
    // Records to `path`, made or emptied through `inner` (CreateHostFile: only ever a plain
    // file); `error` is set (and nothing recorded) when it cannot be had.
    CRkRecordingHost(IRkHost& inner, const std::string& path, const RkTraceOptions& options,
                     RkSysError& error);
    ~CRkRecordingHost() override;
    CRkRecordingHost(const CRkRecordingHost&) = delete;
    CRkRecordingHost& operator=(const CRkRecordingHost&) = delete;

    IRkClock& Clock() override;

    IRkHostSession& Session() override { return *this; }

    IRkHostVolumes& Volumes() override { return *this; }

    IRkVolumeFiles& VolumeFiles() override { return *this; }

    IRkHostFiles& Files() override { return *this; }

    IRkHostUsb& Usb() override { return *this; }
    HostOsClass GetHostOsClass() override;
    bool IsUserAdmin() override;
    bool IsMtpAvailable() override;
    std::unique_ptr<IRkHostToken> AcquireInstanceLock(std::string_view name,
                                                      RkSysError& error) override;
    std::unique_ptr<IRkHostToken> SubscribeDeviceChanges(
        std::function<void(const RkDeviceChange&)> onChange) override;
    std::uint32_t GetLogicalDriveMask() override;
    bool IsRemovable(char letter) override;
    bool IsVolumeOnUsbDevice(char letter, std::uint16_t vendorId, std::uint16_t productId) override;
    RkSysError OpenVolume(char letter, std::unique_ptr<IRkDiskHandle>& handle) override;
    RkSysError OpenPhysicalDrive(std::uint32_t number,
                                 std::unique_ptr<IRkDiskHandle>& handle) override;
    RkSysError OpenVolumeDisk(char letter, std::unique_ptr<IRkDiskHandle>& handle) override;
    std::string GetVolumeDeviceKey(char letter) override;
    RkSysError QueryVolume(char letter, RkVolumeInfo& info) override;
    RkSysError ListFiles(char letter, std::string_view folder,
                         std::vector<RkFileEntry>& entries) override;
    RkSysError CopyFromVolume(char letter, std::string_view volumePath,
                              const std::string& hostPath) override;
    RkSysError CopyToVolume(char letter, const std::string& hostPath,
                            std::string_view volumePath) override;
    RkSysError MakeDirectory(char letter, std::string_view volumePath) override;
    RkSysError DeleteFile(char letter, std::string_view volumePath) override;
    RkSysError GetProgramDataFolder(std::string& path) override;
    RkSysError ListHostFolder(const std::string& path, std::vector<RkFileEntry>& entries) override;
    RkSysError MakeHostFolder(const std::string& path) override;
    RkSysError WriteHostFile(const std::string& path, std::span<const std::uint8_t> data) override;
    RkSysError ReadHostFile(const std::string& path, std::uint64_t maxBytes,
                            std::vector<std::uint8_t>& data, std::uint64_t& fileSize) override;
    RkSysError RemoveHostPath(const std::string& path) override;
    RkSysError QueryHostFreeBytes(const std::string& path, std::uint64_t& freeBytes) override;
    RkSysError RenameHostPath(const std::string& from, const std::string& to) override;
    RkSysError CreateHostFile(const std::string& path, std::unique_ptr<IRkHostFile>& file) override;
    std::vector<RkUsbDeviceInfo> ListUsbDevices() override;
    RkSysError OpenBulkDevice(const std::string& path,
                              std::unique_ptr<IRkBulkDevice>& device) override;
    RkSysError OpenHidDevice(const std::string& path,
                             std::unique_ptr<IRkHidDevice>& device) override;
    RkSysError OpenMtpDevice(const std::string& path,
                             std::unique_ptr<IRkMtpDevice>& device) override;

private:
    RkSysError WrapDisk(std::string_view op, std::string_view argKey, std::string argValue,
                        const std::function<RkSysError(std::unique_ptr<IRkDiskHandle>&)>& open,
                        std::unique_ptr<IRkDiskHandle>& handle);

    IRkHost& m_inner;
    std::shared_ptr<CRkTraceWriter> m_writer;
};

}  // namespace rk::trace
