// The SCSI transport over the host seam: the player's volume (or physical drive) is opened
// through the host, CDBs go out as the host's SCSI pass-through, sectors are read and written
// through the open handle at 64-bit byte offsets, and the drive search looks through the host's
// drive letters for the volume that answers with the player's identity.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "device/msc_identity.h"
#include "device/scsi.h"
#include "platform/host.h"

class CRkScsiHost : public CRkScsi {
public:
    // Lock, unlock and dismount are tried this often, with this pause after each refusal.
    static constexpr int kVolumeAttempts = 10;
    static constexpr std::uint32_t kVolumeRetryMs = 100;
    // While a command runs the caller wakes this often to keep the progress alive.
    static constexpr std::uint32_t kKeepAliveMs = 100;

    // `identity` is the product's mass-storage identity (the updater search uses the fixed one).
    CRkScsiHost(const RkDeviceContext& context, rk::IRkHost& host, RkMscIdentity identity,
                std::string_view objName = "CRkScsiHost");
    ~CRkScsiHost() override;

    RkResult Open() override;
    RkResult LockVolume() override;
    RkResult Noop() override { return RKERR_SUCCESS; }
    RkResult PrepareVolume() override { return DismountVolume(); }
    RkResult UnlockVolume() override;
    RkResult Close() override;
    RkResult DismountVolume() override;
    // Straight through the open handle at first sector x sector size (a 64-bit product).
    RkResult WriteSectors(const CRkByteArray& source, std::uint32_t sectorCount,
                          std::uint64_t firstSector, std::uint32_t sectorSize) override;
    RkResult ReadSectors(CRkByteArray& destination, std::uint32_t sectorCount,
                         std::uint64_t firstSector, std::uint32_t sectorSize) override;
    // One FAT16 partition from `hiddenSectors` to the end of the disk; the other three entries
    // are cleared.
    RkResult WritePartitionTable(const rk::RkDiskGeometry& geometry,
                                 std::uint32_t hiddenSectors) override;
    RkResult GetDriveGeometry(rk::RkDiskGeometry* out) override;
    RkResult GetDriveLayout(rk::RkDriveLayout* out) override;
    RkResult OpenPhysicalDrive(std::uint16_t matchIndex, std::uint16_t recoveryFlag) override;
    RkResult FindDrive(std::uint16_t matchIndex, std::uint16_t recoveryFlag) override;
    RkResult ExecuteCdb(const CRkByteArray& cdbData, std::uint8_t cdbLength, bool writing,
                        CRkByteArray& response, std::uint32_t timeoutSeconds) override;
    void MarkHandleInvalid() override;

    // The host's drive letters in order ("CDE").
    std::string GetLogicalDriveLetters();
    bool IsDriveOnUsbDevice(char letter, std::uint16_t vendorId, std::uint16_t productId);

    const RkMscIdentity& GetIdentity() const { return m_identity; }

private:
    enum class VolumeOp { kLock, kUnlock, kDismount };

    RkResult RetryVolumeOp(VolumeOp op, RkResult failure);
    // Replaces the open handle (null closes it).
    void Adopt(std::unique_ptr<rk::IRkDiskHandle> disk);
    rk::IRkClock& Clock();
    // INQUIRY on the open handle: a direct-access device with the identity's texts.
    bool AnswersWithIdentity(const RkMscIdentity& identity);
    // Keeps `disk` open when it answers with `identity` and is the `matchIndex`-th such disk
    // (counted in `*matches`); otherwise closes it and returns false.
    bool AdoptIfMatch(std::unique_ptr<rk::IRkDiskHandle> disk, const RkMscIdentity& identity,
                      std::uint16_t matchIndex, std::uint16_t* matches);
    rk::RkScsiResult RunOnWorker(const rk::RkScsiRequest& request);

    rk::IRkHost& m_host;
    const RkMscIdentity m_identity;
    std::unique_ptr<rk::IRkDiskHandle> m_pDisk;
    RkDeviceHandle m_nextHandle = 1;
};
