#include "format/formatter.h"

#include <algorithm>
#include <fstream>

#include "codec/fat/volume_label.h"

namespace {

// One FAT32 reserved area holds the boot sector, FSInfo and third boot sector, three zero
// sectors, and the backup copies of the first three: nine sectors before the zero rest.
constexpr std::uint32_t kFat32BootRecordSectors = 9;

}  // namespace

CRkFormatter::CRkFormatter(const RkEngineContext& engine, RkDeviceMode mode, CRkDataDrive& drive,
                           CRkScsi& transport, std::string_view objName)
    : CRkBase(objName), m_engine(engine), m_mode(mode), m_drive(drive), m_transport(transport) {
    if (engine.device.pHost != nullptr) {
        m_hostOsClass = engine.device.pHost->Session().GetHostOsClass();
    }
}

std::uint16_t CRkFormatter::RecoveryFlag() const {
    return m_mode == RkDeviceMode::kModeUpdater ? 1 : 0;
}

std::uint32_t CRkFormatter::ChunkSectors() const {
    return RkChunkSectors(m_sectorSize);
}

RkResult CRkFormatter::ReadCapacity(std::uint64_t* totalSectors) {
    std::uint32_t lastBlock = 0;
    std::uint32_t blockLength = 0;
    const RkResult rc = m_drive.ReadCapacity(&lastBlock, &blockLength);
    KeepAlive();
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    // The answer is the device's: a block length that would divide by zero or make one chunk
    // larger than a command carries is refused.
    if (!RkIsValidSectorSize(blockLength)) {
        return SetError(RKERR_INVALID_DISK_INFO);
    }
    // The size is kept for all later buffers and transfers. The sector count is the last block's
    // address plus one, widened before the addition so that 0xFFFFFFFF gives 0x100000000 instead
    // of wrapping to 0.
    m_sectorSize = blockLength;
    *totalSectors = std::uint64_t{lastBlock} + 1;
    return RKERR_SUCCESS;
}

RkResult CRkFormatter::WriteVerified(const CRkByteArray& data, std::uint64_t position) {
    // The buffer must hold whole sectors, since a remainder would not be counted in the transfer.
    // A sector size of 0 gives 0 sectors instead of a division by zero.
    const std::uint32_t sectors = m_sectorSize == 0 ? 0 : data.GetCount() / m_sectorSize;
    RkResult rc = m_drive.WriteVolumeSectors(data, sectors, position, m_sectorSize);
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    KeepAlive();
    CRkByteArray readBack(data.GetCount(), "CRkByteArray");
    if (readBack.GetErrorCode() != RKERR_SUCCESS) {
        return RKERR_NO_MEMORY;
    }
    rc = m_drive.ReadVolumeSectors(readBack, sectors, position, m_sectorSize);
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    KeepAlive();
    return readBack.IsNotEqual(data) ? RKERR_VERIFY_FAILED : RKERR_SUCCESS;
}

RkResult CRkFormatter::WriteOneSector(int status, const CRkByteArray& image,
                                      std::uint64_t& position) {
    m_engine.SetStatus(status, 2);
    CRkByteArray sector(m_sectorSize, "CRkByteArray");
    if (sector.GetErrorCode() != RKERR_SUCCESS) {
        return RKERR_NO_MEMORY;
    }
    // A sector larger than the 512-byte image keeps zeros behind it.
    const std::span<const std::uint8_t> bytes = image.Bytes();
    // With 2,048-byte sectors a 512-byte image fills the first quarter and 1,536 zeros follow.
    std::copy_n(bytes.begin(), std::min<std::size_t>(bytes.size(), m_sectorSize),
                sector.Bytes().begin());
    const RkResult rc = WriteVerified(sector, position);
    if (rc == RKERR_SUCCESS) {
        ++position;
    }
    return rc;
}

RkResult CRkFormatter::WriteMbrSector(const CRkByteArray& image, std::uint64_t& position) {
    return WriteOneSector(kStatusWritingMbr, image, position);
}

RkResult CRkFormatter::WriteBootRecordSector(const CRkByteArray& image, std::uint64_t& position) {
    return WriteOneSector(kStatusWritingPbs, image, position);
}

// Writes a run of sectors in chunks, each from a new zeroed buffer; `first` may fill in the run's
// opening chunk. With a chunk of 128, a count of 300 goes out as 128, 128 and 44. A count of 0
// writes nothing and does not call `first`. On failure the position stays at the start of the
// chunk that failed.
template <class First>
RkResult CRkFormatter::WriteChunks(std::uint64_t count, std::uint64_t& position, First&& first) {
    const std::uint32_t chunk = ChunkSectors();
    bool isFirst = true;
    while (count > 0) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk, count));
        CRkByteArray buffer(n * m_sectorSize, "CRkByteArray");
        if (buffer.GetErrorCode() != RKERR_SUCCESS) {
            return RKERR_NO_MEMORY;
        }
        if (isFirst) {
            const RkResult rc = first(buffer);
            if (rc != RKERR_SUCCESS) {
                return rc;
            }
            isFirst = false;
        }
        const RkResult rc = WriteVerified(buffer, position);
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
        position += n;
        count -= n;
    }
    return RKERR_SUCCESS;
}

namespace {

// Progress steps of a run of `count` sectors: two per full chunk, two for the rest.
int ChunkSteps(std::uint64_t count, std::uint32_t chunk) {
    // A rest is reckoned even when there is none: with a chunk of 128, 300 sectors and 256 sectors
    // both give 2 × 2 + 2 = 6. The two steps match the two KeepAlive calls WriteVerified makes for
    // a good chunk. The cap keeps the result within an int.
    const std::uint64_t full = count / chunk;
    return static_cast<int>(std::min<std::uint64_t>(2 * full + 2, 0x7FFFFFFF));
}

}  // namespace

RkResult CRkFormatter::WriteZeroSectors(std::uint64_t count, std::uint64_t& position) {
    m_engine.SetStatus(kStatusHiddenSectors, ChunkSteps(count, ChunkSectors()));
    return WriteChunks(count, position, [](CRkByteArray&) { return RKERR_SUCCESS; });
}

RkResult CRkFormatter::WriteFats(const CRkSDisk& disk, std::uint64_t& position) {
    const std::uint64_t fatSize = disk.GetFatSize();
    const int steps = ChunkSteps(fatSize, ChunkSectors());
    for (std::uint32_t k = 1; k <= disk.GetNumberOfFats(); ++k) {
        m_engine.SetDriveStatus(kStatusFatAreaBase, steps, static_cast<int>(k));
        const RkResult rc = WriteChunks(fatSize, position,
                                        [&](CRkByteArray& head) { return disk.FillFatHead(head); });
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    return RKERR_SUCCESS;
}

RkResult CRkFormatter::WriteRootDirectory(std::uint64_t count, std::uint64_t& position,
                                          const rk::VolumeLabel& label) {
    m_engine.SetStatus(kStatusDirectory, ChunkSteps(count, ChunkSectors()));
    return WriteChunks(count, position,
                       [&](CRkByteArray& first) { return rk::FillVolumeLabelEntry(first, label); });
}

// Moves the transport from the physical disk back to the volume, stopping at the first step that
// fails. Sector numbers then count from the volume's start, so the caller must set its position
// anew.
RkResult CRkFormatter::SwitchToVolume() {
    RkResult rc = m_transport.UnlockVolume();
    if (rc == RKERR_SUCCESS) {
        rc = m_transport.Close();
    }
    if (rc == RKERR_SUCCESS) {
        rc = m_transport.Open();
    }
    if (rc == RKERR_SUCCESS) {
        rc = m_transport.LockVolume();
    }
    return rc;
}

RkResult CRkFormatter::Format(bool mediaErased, std::span<const std::uint8_t> label) {
    std::uint64_t total = 0;
    RkResult rc = ReadCapacity(&total);
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    rk::VolumeLabel volumeLabel{};
    rc = rk::MakeVolumeLabel(label, &volumeLabel);
    if (rc != RKERR_SUCCESS) {
        return SetError(rc);
    }
    const std::uint8_t fileSystem =
        m_engine.pConfig != nullptr ? m_engine.pConfig->GetFileSystem() : 0;
    CRkSDisk disk(total, m_sectorSize, fileSystem, "CRkDisk");
    KeepAlive();
    if (disk.GetErrorCode() != RKERR_SUCCESS) {
        return disk.GetErrorCode();
    }
    // The label goes into the boot sector too: checkers compare it with the directory's.
    rc = disk.SetVolumeLabel(volumeLabel);
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    const std::uint32_t start = disk.GetPartitionStart();

    // The physical drive of this very volume, with its one-partition table.
    rc = m_transport.UnlockVolume();
    if (rc == RKERR_SUCCESS) {
        rc = m_transport.Close();
    }
    if (rc == RKERR_SUCCESS) {
        rc = m_transport.OpenVolumeDisk(RecoveryFlag());
    }
    if (rc == RKERR_SUCCESS) {
        rc = m_transport.LockVolume();
    }
    rk::RkDiskGeometry geometry;
    if (rc == RKERR_SUCCESS) {
        rc = m_transport.GetDriveGeometry(&geometry);
    }
    // A host that describes every disk in the 255-head, 63-sector translation counts a small
    // drive (below 16,065 sectors: a few MiB, or 4 KiB sectors below about 63 MiB) as no
    // cylinder at all, and its partition as ending before it starts. The partition then ends
    // where the layout ends, in the layout's own geometry.
    if (rc == RKERR_SUCCESS &&
        geometry.cylinders * geometry.tracksPerCylinder * geometry.sectorsPerTrack <= start) {
        const ChsGeometry& own = disk.GetGeometry();
        geometry.cylinders = own.cylinders;
        geometry.tracksPerCylinder = own.heads;
        geometry.sectorsPerTrack = own.sectorsPerTrack;
    }
    if (rc == RKERR_SUCCESS) {
        rc = m_transport.WritePartitionTable(geometry, start);
    }
    if (rc != RKERR_SUCCESS) {
        return rc;
    }

    std::uint64_t position = 0;
    rc = WriteMbrSector(disk.GetMbr(), position);
    if (rc == RKERR_SUCCESS) {
        rc = WriteZeroSectors(start - 1, position);
    }
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    const bool volumeBeforeBoot =
        m_hostOsClass == rk::HostOsClass::kOsWin2000 || m_hostOsClass == rk::HostOsClass::kOsWinXp;
    const bool volumeAfterBoot = m_hostOsClass == rk::HostOsClass::kOsVista ||
                                 m_hostOsClass == rk::HostOsClass::kOsVista64 ||
                                 m_hostOsClass == rk::HostOsClass::kOsWinNewer ||
                                 m_hostOsClass == rk::HostOsClass::kOsLinux;
    if (volumeBeforeBoot) {
        rc = SwitchToVolume();
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
        position = 0;  // sector 0 of the volume is physical sector `start`
    }
    m_engine.SetStatus(kStatusFormatting, 2);
    rk::IRkClock* clock = m_engine.device.pClock;
    if (clock == nullptr && m_engine.device.pHost != nullptr) {
        clock = &m_engine.device.pHost->Clock();
    }
    if (clock != nullptr) {
        clock->SleepMs(kSettleMs);
    }
    rc = WriteBootRecordSector(disk.GetBootSector(), position);
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    if (volumeAfterBoot) {
        rc = SwitchToVolume();
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
        position = 1;
    }
    if (disk.GetFsType() == rk::kFsFat32) {
        rc = WriteBootRecordSector(disk.GetFsInfo(), position);
        if (rc == RKERR_SUCCESS) {
            rc = WriteBootRecordSector(disk.GetBootSector3(), position);
        }
        if (rc == RKERR_SUCCESS) {
            rc = WriteZeroSectors(3, position);
        }
        if (rc == RKERR_SUCCESS) {
            rc = WriteBootRecordSector(disk.GetBootSector(), position);
        }
        if (rc == RKERR_SUCCESS) {
            rc = WriteBootRecordSector(disk.GetFsInfo(), position);
        }
        if (rc == RKERR_SUCCESS) {
            rc = WriteBootRecordSector(disk.GetBootSector3(), position);
        }
        if (rc == RKERR_SUCCESS) {
            rc = WriteZeroSectors(disk.GetReservedSectors() - kFat32BootRecordSectors, position);
        }
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    rc = WriteFats(disk, position);
    if (rc == RKERR_SUCCESS) {
        rc = WriteRootDirectory(disk.GetRootDirSectors(), position, volumeLabel);
    }
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    const RkResult dismount = m_transport.PrepareVolume();
    return mediaErased ? RKERR_SUCCESS : dismount;
}

RkResult CRkFormatter::WriteImage(const std::string& path) {
    std::uint64_t total = 0;
    RkResult rc = ReadCapacity(&total);
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    rc = m_transport.OpenVolumeDisk(RecoveryFlag());
    if (rc == RKERR_SUCCESS) {
        rc = m_transport.LockVolume();
    }
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return RKERR_FW_FILE_OPEN;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    file.seekg(0, std::ios::beg);
    if (end < 0 || !file) {
        return RKERR_FW_FILE_READ;
    }
    const auto length = static_cast<std::uint64_t>(end);
    // A partial last sector counts as a whole one; the image must fit the drive.
    const std::uint64_t sectors = (length + m_sectorSize - 1) / m_sectorSize;
    if (sectors > total) {
        return RKERR_DATA_TOO_LARGE;
    }
    const std::uint32_t chunk = ChunkSectors();
    m_engine.SetStatus(kStatusLoadingContent, ChunkSteps(sectors, chunk));
    std::uint64_t position = 0;
    std::uint64_t remaining = length;
    while (position < sectors) {
        const auto n =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk, sectors - position));
        CRkByteArray buffer(n * m_sectorSize, "CRkByteArray");
        if (buffer.GetErrorCode() != RKERR_SUCCESS) {
            return RKERR_NO_MEMORY;
        }
        // The last sector's tail past the end of the file stays zero.
        const auto bytes =
            static_cast<std::streamsize>(std::min<std::uint64_t>(remaining, buffer.GetCount()));
        if (!file.read(reinterpret_cast<char*>(buffer.Bytes().data()), bytes) ||
            file.gcount() != bytes) {
            return RKERR_FW_FILE_READ;
        }
        remaining -= static_cast<std::uint64_t>(bytes);
        rc = WriteVerified(buffer, position);
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
        position += n;
    }
    file.close();
    rc = m_transport.PrepareVolume();
    if (rc == RKERR_SUCCESS) {
        rc = m_transport.UnlockVolume();
    }
    return rc == RKERR_SUCCESS ? m_transport.Close() : rc;
}
