#include "platform/windows/win_disk.h"

#include <algorithm>
#include <cstring>

#include "platform/windows/win_errors.h"
#include "platform/windows/win_scsi.h"

namespace rk::winhost {

namespace {

// Buffers for direct transfers: aligned for any adapter's alignment mask (a page).
constexpr std::size_t kDataAlignment = 4096;

std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
    }
    return v;
}

std::uint64_t Get64(std::span<const std::uint8_t> b, std::size_t at) {
    return Get32(b, at) | static_cast<std::uint64_t>(Get32(b, at + 4)) << 32;
}

void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

void Put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) {
    Put32(b, at, static_cast<std::uint32_t>(v));
    Put32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace

RkDiskGeometry DecodeGeometry(std::span<const std::uint8_t> r) {
    RkDiskGeometry g;
    if (r.size() < kGeometrySize) {
        return g;
    }
    g.cylinders = Get64(r, 0);
    g.mediaType = Get32(r, 8);
    g.tracksPerCylinder = Get32(r, 12);
    g.sectorsPerTrack = Get32(r, 16);
    g.bytesPerSector = Get32(r, 20);
    return g;
}

bool DecodeLayout(std::span<const std::uint8_t> r, RkDriveLayout& layout) {
    layout = {};
    if (r.size() < kLayoutHeaderSize) {
        return false;
    }
    const std::uint32_t count = Get32(r, 0);
    if (count > kLayoutRoomEntries ||
        r.size() < kLayoutHeaderSize + std::size_t{count} * kPartitionEntrySize) {
        return false;
    }
    layout.signature = Get32(r, 4);
    layout.partitionCount = std::min<std::uint32_t>(count, 4);
    for (std::size_t i = 0; i < layout.partitionCount; ++i) {
        const std::size_t at = kLayoutHeaderSize + i * kPartitionEntrySize;
        RkPartitionInfo& p = layout.partitions[i];
        p.startingOffset = Get64(r, at);
        p.length = Get64(r, at + 8);
        p.hiddenSectors = Get32(r, at + 16);
        p.partitionNumber = Get32(r, at + 20);
        p.partitionType = r[at + 24];
        p.bootIndicator = r[at + 25] != 0;
        p.recognized = r[at + 26] != 0;
        p.rewrite = r[at + 27] != 0;
    }
    return true;
}

std::vector<std::uint8_t> EncodeLayout(const RkDriveLayout& layout) {
    std::vector<std::uint8_t> r(kLayoutHeaderSize + 4 * kPartitionEntrySize, 0);
    Put32(r, 0, 4);
    Put32(r, 4, layout.signature);
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t at = kLayoutHeaderSize + i * kPartitionEntrySize;
        const bool used = i < layout.partitionCount;
        const RkPartitionInfo p = used ? layout.partitions[i] : RkPartitionInfo{};
        Put64(r, at, p.startingOffset);
        Put64(r, at + 8, p.length);
        Put32(r, at + 16, p.hiddenSectors);
        Put32(
            r, at + 20,
            used && p.partitionNumber != 0 ? p.partitionNumber : static_cast<std::uint32_t>(i + 1));
        r[at + 24] = p.partitionType;
        r[at + 25] = p.bootIndicator ? 1 : 0;
        r[at + 26] = p.recognized ? 1 : 0;
        r[at + 27] = 1;  // rewrite every entry: unused ones are cleared on the disk
    }
    return r;
}

CRkWinDiskHandle::CRkWinDiskHandle(std::shared_ptr<IRkWinSys> sys, RkWinHandle handle)
    : m_sys(std::move(sys)), m_handle(handle) {}

CRkWinDiskHandle::~CRkWinDiskHandle() {
    m_sys->CloseHandle(m_handle);
}

RkScsiResult CRkWinDiskHandle::ExecuteScsi(const RkScsiRequest& request) {
    RkScsiResult result;
    if (!IsValidScsiRequest(request)) {
        result.systemError = kSysErrInvalid;
        return result;
    }
    const std::size_t length = request.direction == RkScsiDirection::kIn    ? request.dataIn.size()
                               : request.direction == RkScsiDirection::kOut ? request.dataOut.size()
                                                                            : 0;
    CRkAlignedBuffer data(length, kDataAlignment);
    if (request.direction == RkScsiDirection::kOut) {
        std::copy(request.dataOut.begin(), request.dataOut.end(), data.Bytes().begin());
    }
    std::vector<std::uint8_t> block = BuildPassThrough(request, data.Bytes());
    std::uint32_t returned = 0;
    const std::uint32_t error =
        m_sys->IoControl(m_handle, kIoctlScsiPassThroughDirect, block, block, returned);
    result = ReadPassThrough(block, error, static_cast<std::uint32_t>(length));
    if (result.systemError == kSysOk && request.direction == RkScsiDirection::kIn) {
        std::copy(data.Bytes().begin(), data.Bytes().end(), request.dataIn.begin());
    }
    return result;
}

RkSysError CRkWinDiskHandle::ReadAt(std::uint64_t byteOffset, std::span<std::uint8_t> destination) {
    std::uint32_t done = 0;
    const std::uint32_t error = m_sys->ReadAt(m_handle, byteOffset, destination, done);
    if (error != 0) {
        return FromWinError(error);
    }
    return done == destination.size() ? kSysOk : kSysErrIo;
}

RkSysError CRkWinDiskHandle::WriteAt(std::uint64_t byteOffset,
                                     std::span<const std::uint8_t> source) {
    std::uint32_t done = 0;
    const std::uint32_t error = m_sys->WriteAt(m_handle, byteOffset, source, done);
    if (error != 0) {
        return FromWinError(error);
    }
    return done == source.size() ? kSysOk : kSysErrIo;
}

RkSysError CRkWinDiskHandle::VolumeControl(std::uint32_t code) {
    std::uint32_t error = 0;
    for (int attempt = 0; attempt < kRkVolumeAttempts; ++attempt) {
        std::uint32_t returned = 0;
        error = m_sys->IoControl(m_handle, code, {}, {}, returned);
        if (error == 0) {
            return kSysOk;
        }
        m_sys->Pause(kRkVolumeRetryMs);
    }
    // A volume someone else holds is refused with "access denied": busy, in the seam's terms.
    return error == kWinErrAccessDenied ? kSysErrBusy : FromWinError(error);
}

RkSysError CRkWinDiskHandle::Lock() {
    return VolumeControl(kFsctlLockVolume);
}

RkSysError CRkWinDiskHandle::Unlock() {
    return VolumeControl(kFsctlUnlockVolume);
}

RkSysError CRkWinDiskHandle::Dismount() {
    return VolumeControl(kFsctlDismountVolume);
}

RkSysError CRkWinDiskHandle::GetGeometry(RkDiskGeometry& geometry) {
    std::vector<std::uint8_t> record(kGeometrySize, 0);
    std::uint32_t returned = 0;
    const std::uint32_t error =
        m_sys->IoControl(m_handle, kIoctlDiskGetDriveGeometry, {}, record, returned);
    if (error != 0) {
        return FromWinError(error);
    }
    if (returned < kGeometrySize) {
        return kSysErrIo;
    }
    geometry = DecodeGeometry(record);
    return kSysOk;
}

RkSysError CRkWinDiskHandle::GetLayout(RkDriveLayout& layout) {
    std::vector<std::uint8_t> record(kLayoutHeaderSize + kLayoutRoomEntries * kPartitionEntrySize,
                                     0);
    std::uint32_t returned = 0;
    const std::uint32_t error =
        m_sys->IoControl(m_handle, kIoctlDiskGetDriveLayout, {}, record, returned);
    if (error != 0) {
        return FromWinError(error);
    }
    record.resize(std::min<std::size_t>(returned, record.size()));
    return DecodeLayout(record, layout) ? kSysOk : kSysErrIo;
}

RkSysError CRkWinDiskHandle::SetLayout(const RkDriveLayout& layout) {
    std::uint32_t returned = 0;
    m_sys->IoControl(m_handle, kIoctlDiskDeleteDriveLayout, {}, {}, returned);
    const std::vector<std::uint8_t> record = EncodeLayout(layout);
    const std::uint32_t error =
        m_sys->IoControl(m_handle, kIoctlDiskSetDriveLayout, record, {}, returned);
    if (error != 0) {
        return FromWinError(error);
    }
    m_sys->IoControl(m_handle, kIoctlDiskUpdateProperties, {}, {}, returned);
    return kSysOk;
}

}  // namespace rk::winhost
