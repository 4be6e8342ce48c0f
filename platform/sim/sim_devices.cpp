// The handles the simulated host gives out: disks and volumes, and the boot-ROM and MTP devices.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "codec/partition_table.h"
#include "platform/sim/sim_devices.h"

namespace rk {
namespace {

// The switch has no default, so the return after it catches a value outside the listed outcomes
// and reports it as an I/O error.
RkSysError FromOutcome(rksim::Outcome outcome) {
    switch (outcome) {
        case rksim::Outcome::kDone:
            return kSysOk;
        case rksim::Outcome::kTransportError:
            return kSysErrIo;
        case rksim::Outcome::kTimeout:
            return kSysErrTimedOut;
        case rksim::Outcome::kGone:
            return kSysErrNoDevice;
        case rksim::Outcome::kNoMedia:
            return kSysErrNoMedium;
        case rksim::Outcome::kInvalid:
            return kSysErrInvalid;
    }
    return kSysErrIo;
}

}  // namespace

// ---- disks and volumes ---------------------------------------------------------------------

CRkSimDiskHandle::CRkSimDiskHandle(CRkSimHost& host, CRkSimHost::Unit unit, bool volume)
    : m_host(host), m_unit(std::move(unit)), m_volume(volume) {}

// ReleaseLock compares the holder with this handle, so destroying a handle that never locked, or
// whose lock Refresh has already dropped, leaves another handle's lock alone. The handle keeps
// only a reference to the host, which must outlive it.
CRkSimDiskHandle::~CRkSimDiskHandle() {
    m_host.ReleaseLock(m_unit, this);
}

namespace {

// The host's own clock lets the device's time pass (a command on a thread of its own).
class CRkHostTime final : public IRkCommandTime {
public:
    explicit CRkHostTime(CRkSimHost& host) : m_host(host) {}
    bool Spend(std::uint64_t ms) override {
        m_host.SpendMs(ms);
        return true;
    }

private:
    CRkSimHost& m_host;
};

}  // namespace

// CRkHostTime accepts any amount of time, so a command run this way is never given up early; its
// whole delay passes on the host's clock.
RkScsiResult CRkSimDiskHandle::ExecuteScsi(const RkScsiRequest& request) {
    CRkHostTime time(m_host);
    return Execute(request, time);
}

// True means only that the command was run on the caller's thread. Whether it worked is in
// result.systemError. The caller's clock may refuse the time, which CRkHostTime does not.
bool CRkSimDiskHandle::ExecuteScsiHere(const RkScsiRequest& request, IRkCommandTime& time,
                                       RkScsiResult& result) {
    result = Execute(request, time);
    return true;
}

RkScsiResult CRkSimDiskHandle::Execute(const RkScsiRequest& request, IRkCommandTime& time) {
    RkScsiResult result;
    // Events of the player that are due by now take effect first, so a unit that has just left or
    // re-enumerated fails the check below instead of answering under its old identity.
    m_host.Refresh();
    if (!m_host.CurrentUnit(m_unit)) {
        result.systemError = kSysErrNoDevice;
        return result;
    }
    // Only the buffer that fits the direction reaches the player; the other one is passed as an
    // empty span even if the request filled it in.
    const std::span<const std::uint8_t> out = request.direction == RkScsiDirection::kOut
                                                  ? request.dataOut
                                                  : std::span<const std::uint8_t>();
    const std::span<std::uint8_t> in =
        request.direction == RkScsiDirection::kIn ? request.dataIn : std::span<std::uint8_t>();
    const rksim::ScsiAnswer answer =
        m_unit.player->Scsi(m_host.Clock().NowMs(), m_unit.lun, request.cdb, out, in);
    // A timed-out command costs the caller's whole limit, so 10 s become 10000 ms; other outcomes
    // cost the delay the player names. Widening before the multiplication keeps a large limit from
    // wrapping at 32 bits.
    const std::uint64_t spent = answer.outcome == rksim::Outcome::kTimeout
                                    ? std::uint64_t{request.timeoutSec} * 1000
                                    : answer.delayMs;
    // The player has already carried out the command here. Giving up the wait discards the answer
    // but does not undo what the command changed.
    if (!time.Spend(spent)) {
        result.systemError = kSysErrTimedOut;  // given up by the waiter
        return result;
    }
    result.systemError = FromOutcome(answer.outcome);
    // Status, sense and byte count mean something only if the exchange itself went through;
    // otherwise they keep their initial values.
    if (result.systemError == kSysOk) {
        result.scsiStatus = answer.status;
        result.sense = answer.sense;
        result.senseLength = answer.senseLength;
        result.bytesTransferred = answer.bytes;
    }
    // The time just spent may have reached another event of the player, so letters and
    // notifications are brought up to date before the caller goes on.
    m_host.Refresh();
    return result;
}

// Gives the byte added to each offset: 0 for a whole disk, the start of the first partition for a
// volume. With a partition at sector 63 of 512 bytes it is 32256, so ReadAt(0) reads byte 32256 of
// the unit. It is worked out anew on each access and thus follows a changed partition table.
// Failures give 0 and are left for the following read or write to report.
std::uint64_t CRkSimDiskHandle::Base() {
    if (!m_volume) {
        return 0;
    }
    std::uint64_t sectors = 0;
    std::uint32_t sectorSize = 0;
    std::string file;
    if (!m_unit.player->LunMedia(m_unit.lun, sectors, sectorSize, file)) {
        return 0;
    }
    std::vector<std::uint8_t> mbr(sectorSize);
    if (!m_unit.player->PeekLun(m_unit.lun, 0, mbr)) {
        return 0;
    }
    return VolumeOffset(mbr, sectors, sectorSize);
}

RkSysError CRkSimDiskHandle::ReadAt(std::uint64_t byteOffset, std::span<std::uint8_t> destination) {
    m_host.Refresh();
    if (!m_host.CurrentUnit(m_unit)) {
        return kSysErrNoDevice;
    }
    const rksim::IoAnswer answer =
        m_unit.player->ReadLun(m_unit.lun, Base() + byteOffset, destination);
    // The interface passes no time limit for plain reads and writes, so a timeout is charged as a
    // fixed 30 seconds.
    m_host.SpendMs(answer.outcome == rksim::Outcome::kTimeout ? 30000 : answer.delayMs);
    m_host.Refresh();
    return FromOutcome(answer.outcome);
}

RkSysError CRkSimDiskHandle::WriteAt(std::uint64_t byteOffset,
                                     std::span<const std::uint8_t> source) {
    m_host.Refresh();
    if (!m_host.CurrentUnit(m_unit)) {
        return kSysErrNoDevice;
    }
    const rksim::IoAnswer answer = m_unit.player->WriteLun(m_unit.lun, Base() + byteOffset, source);
    m_host.SpendMs(answer.outcome == rksim::Outcome::kTimeout ? 30000 : answer.delayMs);
    m_host.Refresh();
    return FromOutcome(answer.outcome);
}

// Locks belong to a port and unit, so a volume handle and a whole-disk handle of the same unit
// exclude each other. Locking again through the same handle succeeds. While the lock is held, the
// host's file operations on that volume return kSysErrBusy.
RkSysError CRkSimDiskHandle::Lock() {
    if (!m_host.CurrentUnit(m_unit)) {
        return kSysErrNoDevice;
    }
    if (m_unit.player->VolumeLockRefused() || !m_host.TryLock(m_unit, this)) {
        return kSysErrBusy;
    }
    return kSysOk;
}

// Releasing a lock that this handle does not hold changes nothing and is no error; the result only
// tells whether the unit is still there.
RkSysError CRkSimDiskHandle::Unlock() {
    m_host.ReleaseLock(m_unit, this);
    return m_host.CurrentUnit(m_unit) ? kSysOk : kSysErrNoDevice;
}

// The handle caches nothing about the volume, since Base is computed on every access, so there is
// nothing to drop and only the unit's presence is checked.
RkSysError CRkSimDiskHandle::Dismount() {
    return m_host.CurrentUnit(m_unit) ? kSysOk : kSysErrNoDevice;
}

RkSysError CRkSimDiskHandle::Media(std::uint64_t& sectors, std::uint32_t& sectorSize) {
    if (!m_host.CurrentUnit(m_unit)) {
        return kSysErrNoDevice;
    }
    std::string file;
    return m_unit.player->LunMedia(m_unit.lun, sectors, sectorSize, file) ? kSysOk
                                                                          : kSysErrNoMedium;
}

RkSysError CRkSimDiskHandle::GetGeometry(RkDiskGeometry& geometry) {
    std::uint64_t sectors = 0;
    std::uint32_t sectorSize = 0;
    const RkSysError error = Media(sectors, sectorSize);
    if (error == kSysOk) {
        geometry = StandardDiskGeometry(sectors, sectorSize, 11);  // removable media
    }
    return error;
}

// The table is read from byte 0 of the unit without Base, so a volume handle also reports the
// layout of the whole disk. Unlike the peek in Base, this read costs the player's delay.
RkSysError CRkSimDiskHandle::GetLayout(RkDriveLayout& layout) {
    std::uint64_t sectors = 0;
    std::uint32_t sectorSize = 0;
    if (const RkSysError error = Media(sectors, sectorSize); error != kSysOk) {
        return error;
    }
    std::vector<std::uint8_t> mbr(sectorSize);
    const rksim::IoAnswer answer = m_unit.player->ReadLun(m_unit.lun, 0, mbr);
    m_host.SpendMs(answer.delayMs);
    if (answer.outcome != rksim::Outcome::kDone) {
        return FromOutcome(answer.outcome);
    }
    return ParseMbr(mbr, sectorSize, layout);
}

RkSysError CRkSimDiskHandle::SetLayout(const RkDriveLayout& layout) {
    std::uint64_t sectors = 0;
    std::uint32_t sectorSize = 0;
    if (const RkSysError error = Media(sectors, sectorSize); error != kSysOk) {
        return error;
    }
    std::vector<std::uint8_t> mbr(sectorSize);
    // ComposeMbr edits this buffer in place, so it is loaded with the current sector 0 first. The
    // unit is written only after composing has succeeded; an earlier error leaves it as it was.
    if (!m_unit.player->PeekLun(m_unit.lun, 0, mbr)) {
        return kSysErrIo;
    }
    const RkDiskGeometry geometry = StandardDiskGeometry(sectors, sectorSize, 11);
    if (const RkSysError error = ComposeMbr(layout, geometry, sectors, mbr); error != kSysOk) {
        return error;
    }
    const rksim::IoAnswer answer = m_unit.player->WriteLun(m_unit.lun, 0, mbr);
    m_host.SpendMs(answer.delayMs);
    return FromOutcome(answer.outcome);
}

// ---- the system disk -----------------------------------------------------------------------

RkScsiResult CRkSimSystemDisk::ExecuteScsi(const RkScsiRequest& request) {
    RkScsiResult result;
    if (!request.cdb.empty() && request.cdb[0] == 0x12 &&
        request.direction == RkScsiDirection::kIn) {
        // The last value, 31, is the count of bytes after the fifth: 36 - 5. The text fills the
        // rest from byte 8 on with 8 characters of vendor, 16 of product and 4 of revision, 28 in
        // all, so its spaces matter.
        std::uint8_t inquiry[36] = {0x00, 0x00, 0x05, 0x02, 31};
        std::memcpy(inquiry + 8, "SIMHOST SYSTEM DISK     0001", 28);
        // A caller with a smaller buffer gets the answer cut to its size, and the byte count says
        // how much was copied.
        const std::size_t n = std::min(request.dataIn.size(), sizeof inquiry);
        std::copy_n(inquiry, n, request.dataIn.begin());
        result.bytesTransferred = static_cast<std::uint32_t>(n);
        return result;
    }
    result.scsiStatus = 2;  // ILLEGAL REQUEST, invalid command operation code
    // Fixed-format sense data: byte 7 counts the bytes that follow it, so 8 + 10 gives the length
    // of 18 set below.
    result.sense[0] = 0x70;
    result.sense[2] = 0x05;
    result.sense[7] = 10;
    result.sense[12] = 0x20;
    result.senseLength = 18;
    return result;
}

// The offset does not matter. Sector 0 reads as zeros too, so GetLayout states its partition
// itself instead of parsing it from here.
RkSysError CRkSimSystemDisk::ReadAt(std::uint64_t, std::span<std::uint8_t> destination) {
    std::fill(destination.begin(), destination.end(), 0);
    return kSysOk;
}

RkSysError CRkSimSystemDisk::GetGeometry(RkDiskGeometry& geometry) {
    // 10443 * 255 * 63 sectors of 512 bytes are 85896599040 bytes, just under 80 GiB. The 12 marks
    // fixed media, where the players' disks use 11.
    geometry = {10443, 12, 255, 63, 512};  // 80 GiB fixed disk
    return kSysOk;
}

RkSysError CRkSimSystemDisk::GetLayout(RkDriveLayout& layout) {
    layout = RkDriveLayout{};
    layout.partitionCount = 4;
    // One partition runs from sector 63 to the end of the geometry above, 167766795 - 63 sectors
    // long; the other three entries stay empty. The ULL keeps the product from overflowing an int.
    layout.partitions[0] = {63 * 512, 10443ULL * 255 * 63 * 512 - 63 * 512, 63, 1, 0x07, true, true,
                            false};
    return kSysOk;
}

// ---- boot ROM and MTP devices --------------------------------------------------------------

CRkSimBulkDevice::CRkSimBulkDevice(CRkSimHost& host, CRkSimHost::Unit unit)
    : m_host(host), m_unit(std::move(unit)) {}

RkSysError CRkSimBulkDevice::Write(std::span<const std::uint8_t> block, std::uint32_t timeoutMs,
                                   std::uint32_t& transferred) {
    // Cleared before the checks, so a missing device reports 0 bytes. After the exchange the
    // player's count is passed on for a failed outcome too.
    transferred = 0;
    m_host.Refresh();
    if (!m_host.CurrentUnit(m_unit)) {
        return kSysErrNoDevice;
    }
    const rksim::IoAnswer answer = m_unit.player->BulkWrite(m_host.Clock().NowMs(), block);
    m_host.SpendMs(answer.outcome == rksim::Outcome::kTimeout ? timeoutMs : answer.delayMs);
    transferred = answer.bytes;
    m_host.Refresh();
    return FromOutcome(answer.outcome);
}

CRkSimHidDevice::CRkSimHidDevice(CRkSimHost& host, CRkSimHost::Unit unit)
    : m_host(host), m_unit(std::move(unit)) {
    // The report lengths are copied once at opening, so both getters keep answering after the
    // device has left.
    const rksim::Settings s = m_unit.player->GetSettings();
    m_outputLength = s.hidOutputReportLength;
    m_inputLength = s.hidInputReportLength;
}

RkSysError CRkSimHidDevice::WriteReport(std::span<const std::uint8_t> report,
                                        std::uint32_t timeoutMs) {
    m_host.Refresh();
    if (!m_host.CurrentUnit(m_unit)) {
        return kSysErrNoDevice;
    }
    const rksim::IoAnswer answer = m_unit.player->HidWrite(m_host.Clock().NowMs(), report);
    m_host.SpendMs(answer.outcome == rksim::Outcome::kTimeout ? timeoutMs : answer.delayMs);
    m_host.Refresh();
    return FromOutcome(answer.outcome);
}

CRkSimMtpDevice::CRkSimMtpDevice(CRkSimHost& host, CRkSimHost::Unit unit)
    : m_host(host), m_unit(std::move(unit)) {}

// The name comes straight from the player's settings with no check that the unit is current, as in
// GetCanonicalName.
std::string CRkSimMtpDevice::GetManufacturer() {
    return m_unit.player->GetSettings().mtpManufacturer;
}

std::string CRkSimMtpDevice::GetCanonicalName() {
    const rksim::Settings s = m_unit.player->GetSettings();
    char text[160];
    // Ids are padded to four lower-case hex digits, so 0x1AB becomes 01ab. The buffer bounds the
    // text, and a very long serial is cut.
    std::snprintf(text, sizeof text, "\\\\?\\usb#vid_%04x&pid_%04x#%s#{mtp}", s.vendorId,
                  s.productId, s.serial.c_str());
    return text;
}

RkSysError CRkSimMtpDevice::VendorOperation(std::uint16_t code,
                                            std::span<const std::uint32_t> params,
                                            RkMtpResponse& response) {
    // The caller never sees an earlier response: it is reset first and filled only when the
    // exchange completed. kSysOk means just that; the device's own verdict is in response.code.
    response = RkMtpResponse{};
    m_host.Refresh();
    if (!m_host.CurrentUnit(m_unit)) {
        return kSysErrNoDevice;
    }
    const rksim::MtpAnswer answer =
        m_unit.player->MtpOperation(m_host.Clock().NowMs(), code, params);
    m_host.SpendMs(answer.outcome == rksim::Outcome::kTimeout ? 30000 : answer.delayMs);
    if (answer.outcome == rksim::Outcome::kDone) {
        response.code = answer.code;
        response.paramCount = answer.paramCount;
        response.params = answer.params;
    }
    m_host.Refresh();
    return FromOutcome(answer.outcome);
}

}  // namespace rk
