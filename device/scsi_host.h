// The SCSI transport over the host seam: the player's volume (or physical drive) is opened
// through the host, CDBs go out as the host's SCSI pass-through, sectors are read and written
// through the open handle at 64-bit byte offsets, and the drive search looks through the host's
// drive letters for the volume that answers with the player's identity.
//
// Threads: a handle that can run a command on the calling thread (a simulated device: its
// answer is at hand at once, its time only host time passing) runs it there, and the caller
// lets the device's time pass itself, in the same waits of at most 100 ms with the keep-alive
// and the wait observer between them and the same time limit as below: no hand-off, no thread.
// A handle whose system ends a command at its time limit itself (SG_IO) runs the commands that
// move sectors (READ(10), WRITE(10), the vendor sector read and write) on the calling thread
// too, straight through: they answer at the device's pace, and their time limit is the
// system's. For any other handle, and any other command, every CDB runs on the transport's one I/O
// worker thread, started at the first such CDB and ended (joined) when the handle is closed or
// replaced. The caller hands the command over and blocks on a host-clock signal 100 ms at a time,
// calling the progress keep-alive and the wait observer between waits; both the caller and the
// worker hold seats of the host clock, so in virtual time the count of keep-alives is exact. Sector
// reads and writes, volume operations and queries run on the caller's thread.
//
// Time limit: a CDB whose answer has not come when its time limit (its timeoutSec, plus
// kTimeLimitGraceMs so that a host which enforces the limit itself answers first) has passed
// on the host clock ends with the system error ETIMEDOUT (kSysErrTimedOut) recorded as a host
// failure (RKERR_DEVICE_IO). The transport then gives the worker up: it drops its seat, lets
// the thread run on alone and closes its side of the handle. The worker and the command share
// ownership of everything the command touches (the handle, the CDB and data buffers, its
// result and signals), so a command that returns late frees them and touches nothing of the
// transport's; the host (and its clock) must outlive it.
//
// Buffers: run on the calling thread, data for the device goes from the caller's command block
// and a read's answer lands in the caller's response array, neither copied. On the worker, data
// for the device is copied once into the worker's buffer, whose storage is kept from one command
// to the next; a read lends the caller's response array to the worker for the command and the
// device's answer lands in it directly (given up, the worker keeps it and the response is left
// empty).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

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
    // How long past a command's own time limit the transport waits before it gives up.
    static constexpr std::uint32_t kTimeLimitGraceMs = 1000;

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
    RkResult OpenVolumeDisk(std::uint16_t recoveryFlag) override;
    RkResult CountMatchingDevices(std::uint16_t recoveryFlag, std::uint32_t* count) override;
    RkResult FindDrive(std::uint16_t matchIndex, std::uint16_t recoveryFlag) override;
    RkResult ExecuteCdb(const CRkByteArray& cdbData, std::uint8_t cdbLength, bool writing,
                        CRkByteArray& response, std::uint32_t timeoutSeconds) override;
    RkResult ExecuteCdbParts(std::span<const std::uint8_t> cdb,
                             std::span<const std::uint8_t> dataOut, bool writing,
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
    // The same INQUIRY on a handle of its own, on the calling thread.
    static bool HandleAnswersWithIdentity(rk::IRkDiskHandle& disk, const RkMscIdentity& identity);
    // Keeps `disk` open when it answers with `identity` and is the `matchIndex`-th such disk
    // (counted in `*matches`); otherwise closes it and returns false.
    bool AdoptIfMatch(std::unique_ptr<rk::IRkDiskHandle> disk, const RkMscIdentity& identity,
                      std::uint16_t matchIndex, std::uint16_t* matches);
    class CallerTime;
    // Runs `request` on the calling thread when the open handle can (true), waiting out the
    // device's time as a command on the worker is waited for.
    bool RunHere(const rk::RkScsiRequest& request, rk::RkScsiResult& result);
    // Between two waits for a command: the progress keep-alive and the wait observer.
    void KeepAliveWhileWaiting(std::uint64_t elapsedMs);
    struct IoShared;
    // Runs the command prepared in the worker's buffers (dataIn sized, dataOut filled) and
    // waits for it as described above.
    rk::RkScsiResult RunOnWorker(std::span<const std::uint8_t> cdb, rk::RkScsiDirection direction,
                                 std::uint32_t timeoutSec);
    static void WorkerLoop(const std::shared_ptr<IoShared>& io);
    bool StartWorker();
    // Ends the worker thread (it is idle between commands) and joins it.
    void StopWorker();
    // A command outlived its time limit: the worker runs on alone with what it holds.
    void AbandonWorker();

    rk::IRkHost& m_host;
    const RkMscIdentity m_identity;
    // Shared with a command that is running on the worker.
    std::shared_ptr<rk::IRkDiskHandle> m_pDisk;
    RkDeviceHandle m_nextHandle = 1;
    std::shared_ptr<IoShared> m_io;
    std::thread m_worker;
    std::unique_ptr<rk::IRkClockSeat> m_workerSeat;
    std::unique_ptr<rk::IRkClockSeat> m_callerSeat;  // the caller's while a command runs
};
