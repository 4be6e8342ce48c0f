// Handles of the simulated host (see sim_host.h).
#pragma once

#include "platform/sim/sim_host.h"

namespace rk {

// A player's disk (whole unit) or volume (its first partition, or the whole unit without one).
class CRkSimDiskHandle final : public IRkDiskHandle {
public:
    CRkSimDiskHandle(CRkSimHost& host, CRkSimHost::Unit unit, bool volume);
    ~CRkSimDiskHandle() override;

    RkScsiResult ExecuteScsi(const RkScsiRequest& request) override;
    // The player answers at once; its delays pass through `time`.
    bool ExecuteScsiHere(const RkScsiRequest& request, IRkCommandTime& time,
                         RkScsiResult& result) override;
    bool EndsCommandsAtTheirTimeLimit() const override { return false; }
    RkSysError ReadAt(std::uint64_t byteOffset, std::span<std::uint8_t> destination) override;
    RkSysError WriteAt(std::uint64_t byteOffset, std::span<const std::uint8_t> source) override;
    RkSysError Lock() override;
    RkSysError Unlock() override;
    RkSysError Dismount() override;
    RkSysError GetGeometry(RkDiskGeometry& geometry) override;
    RkSysError GetLayout(RkDriveLayout& layout) override;
    RkSysError SetLayout(const RkDriveLayout& layout) override;

private:
    // Common body of ExecuteScsi and ExecuteScsiHere; they differ only in who lets the time pass.
    RkScsiResult Execute(const RkScsiRequest& request, IRkCommandTime& time);
    std::uint64_t Base();
    // The unit's sector count and size; kSysErrNoDevice when it left, kSysErrNoMedium without.
    RkSysError Media(std::uint64_t& sectors, std::uint32_t& sectorSize);

    CRkSimHost& m_host;
    // Taken when the handle is opened and never renewed. Once the player enumerates anew, its
    // generation differs and the handle stays dead, even if the same player returns on the same
    // port. The shared player pointer keeps the object itself alive.
    const CRkSimHost::Unit m_unit;
    // True adds the first partition's offset to reads and writes; SCSI commands and the layout
    // calls address the whole unit either way.
    const bool m_volume;
};

// The host's own fixed disk (C:, physical drive 0): answers INQUIRY, reads zeros, refuses writes
// and locks.
class CRkSimSystemDisk final : public IRkDiskHandle {
public:
    RkScsiResult ExecuteScsi(const RkScsiRequest& request) override;
    // Its commands take the transport's worker, as a desktop's fixed disk's do.
    bool ExecuteScsiHere(const RkScsiRequest& /*request*/, IRkCommandTime& /*time*/,
                         RkScsiResult& /*result*/) override {
        return false;
    }
    bool EndsCommandsAtTheirTimeLimit() const override { return false; }
    RkSysError ReadAt(std::uint64_t byteOffset, std::span<std::uint8_t> destination) override;
    RkSysError WriteAt(std::uint64_t, std::span<const std::uint8_t>) override {
        return kSysErrAccess;
    }
    RkSysError Lock() override { return kSysErrBusy; }
    RkSysError Unlock() override { return kSysOk; }
    RkSysError Dismount() override { return kSysErrBusy; }
    RkSysError GetGeometry(RkDiskGeometry& geometry) override;
    RkSysError GetLayout(RkDriveLayout& layout) override;
    RkSysError SetLayout(const RkDriveLayout&) override { return kSysErrAccess; }
};

// Write-only bulk pipe to a player in recovery form. It holds no transfer state of its own, so
// each Write stands alone and is checked against the generation the device was opened with.
class CRkSimBulkDevice final : public IRkBulkDevice {
public:
    CRkSimBulkDevice(CRkSimHost& host, CRkSimHost::Unit unit);
    RkSysError Write(std::span<const std::uint8_t> block, std::uint32_t timeoutMs,
                     std::uint32_t& transferred) override;

private:
    CRkSimHost& m_host;
    const CRkSimHost::Unit m_unit;
};

// Sends reports to a player in HID form; there is no call here for reading reports, only their
// length.
class CRkSimHidDevice final : public IRkHidDevice {
public:
    CRkSimHidDevice(CRkSimHost& host, CRkSimHost::Unit unit);
    std::uint16_t GetOutputReportLength() const override { return m_outputLength; }
    std::uint16_t GetInputReportLength() const override { return m_inputLength; }
    RkSysError WriteReport(std::span<const std::uint8_t> report, std::uint32_t timeoutMs) override;

private:
    CRkSimHost& m_host;
    const CRkSimHost::Unit m_unit;
    std::uint16_t m_outputLength = 0;
    std::uint16_t m_inputLength = 0;
};

// Vendor operations depend on the device still being there, while the two name getters read the
// player's settings and go on answering after it has left.
class CRkSimMtpDevice final : public IRkMtpDevice {
public:
    CRkSimMtpDevice(CRkSimHost& host, CRkSimHost::Unit unit);
    std::string GetManufacturer() override;
    std::string GetCanonicalName() override;
    RkSysError VendorOperation(std::uint16_t code, std::span<const std::uint32_t> params,
                               RkMtpResponse& response) override;

private:
    CRkSimHost& m_host;
    const CRkSimHost::Unit m_unit;
};

}  // namespace rk
