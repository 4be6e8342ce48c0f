/*
 * Sends per-drive commands to the player and builds whole-drive transfers out of them. Each vendor
 * command is addressed with the drive number of the device entry and goes through RkExchange on
 * the bound transport, so Bind has to come first. ReadAll and WriteAll ask for the sector count
 * and size, then move one chunk at a time through a single buffer, with ReadSectors and
 * WriteSectors taking the sector size from m_sectorSize. The data drive adds raw volume access,
 * which goes directly to the transport instead of through a vendor command.
 */
#include "engine/drive.h"

#include <algorithm>
#include <span>

#include "protocol/drive_info.h"
#include "protocol/scsi_commands.h"
#include "protocol/sector_commands.h"

RkResult CRkDrive::GetRequestEntry(AllocationEntry* out) const {
    if (out != nullptr) {
        *out = m_requestEntry;
    }
    return RKERR_SUCCESS;
}

// The whole entry is replaced, its tag included, so a SetTag made earlier is lost.
RkResult CRkDrive::SetRequestEntry(const AllocationEntry* entry) {
    if (entry != nullptr) {
        m_requestEntry = *entry;
    }
    return RKERR_SUCCESS;
}

// DriveNumber() reads this entry. After a change of number the kept sector commands no longer
// match their shape and are made anew at their next use.
RkResult CRkDrive::SetDeviceEntry(const AllocationEntry* entry) {
    if (entry != nullptr) {
        m_deviceEntry = *entry;
    }
    return RKERR_SUCCESS;
}

// Both pointers are stored without ownership and must outlive their use here. With a null entry
// the drive keeps the device entry it had.
void CRkDrive::Bind(CRkScsi* transport, const RkEngineContext* engine,
                    const AllocationEntry* entry) {
    m_pTransport = transport;
    m_pEngine = engine;
    SetDeviceEntry(entry);
}

// Log, KeepAlive and Transferred do nothing while no engine is bound, so commands need no engine
// to run.
void CRkDrive::Log(std::string_view text) const {
    if (m_pEngine != nullptr) {
        m_pEngine->Log(text);
    }
}

void CRkDrive::KeepAlive() const {
    if (m_pEngine != nullptr) {
        m_pEngine->KeepAlive();
    }
}

void CRkDrive::Transferred(std::uint64_t bytes) const {
    if (m_pEngine != nullptr) {
        m_pEngine->Transferred(bytes);
    }
}

RkResult CRkDrive::Fail(RkResult code) {
    // The error goes in before Record, because the drive itself is handed over as the failed
    // object.
    SetError(code);
    if (m_pEngine != nullptr) {
        m_pEngine->Record(*this, m_tableIndex);
    }
    return code;
}

RkResult CRkDrive::GetSectorSize(std::uint32_t* out) {
    // The answer lands in a local first, so a failed exchange or a refused size never reaches the
    // caller's variable, which may be m_sectorSize itself.
    std::uint32_t size = 0;
    CRkGetLogicalDriveInfo command(DriveNumber(), kDriveInfoSectorSize);
    const RkResult rc = RkExchange(m_pTransport, command, [&](const CRkGetLogicalDriveInfo& c) {
        return c.GetSectorSize(&size);
    });
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    // Later code divides by this size. 2048 passes; 0 is below the minimum, and 2056 fails because
    // 2056 & 2055 leaves 2048.
    if (!RkIsValidSectorSize(size)) {
        return Fail(RKERR_INVALID_DISK_INFO);
    }
    if (out != nullptr) {
        *out = size;
    }
    return RKERR_SUCCESS;
}

RkResult CRkDrive::GetSectorCount(std::uint64_t* out) {
    CRkGetLogicalDriveInfo command(DriveNumber(), kDriveInfoSectorCount);
    return RkExchange(m_pTransport, command,
                      [&](const CRkGetLogicalDriveInfo& c) { return c.GetSectorCount(out); });
}

RkResult CRkDrive::Erase() {
    Log(RkFormatLog(" Erasing Logical Drive %d.", DriveNumber()));
    CRkEraseLogicalDrive command(DriveNumber());
    // The erase answer holds nothing to extract, so a successful exchange is the whole result.
    return RkExchange(m_pTransport, command,
                      [](const CRkEraseLogicalDrive&) { return RKERR_SUCCESS; });
}

RkResult CRkDrive::ReadSectors(std::uint64_t firstSector, std::uint32_t sectorCount,
                               CRkByteArray& destination) {
    const CommandShape shape{DriveNumber(), m_sectorSize, sectorCount};
    // A transfer of 100 sectors in chunks of 32 runs as 32, 32, 32 and 4, so the command is made
    // twice: for the first chunk and for the rest.
    if (!m_pRead || !(m_readShape == shape)) {
        m_pRead.reset();  // its response goes before another is made
        m_pRead = std::make_unique<CRkReadLogicalDriveSector>(shape.drive, shape.sectorSize,
                                                              firstSector, sectorCount);
        m_readShape = shape;
    }
    // A reused command still points at the previous chunk, so the start sector is set on every
    // call.
    m_pRead->Aim(firstSector);
    return RkExchange(m_pTransport, *m_pRead,
                      [&](const CRkReadLogicalDriveSector& c) { return c.GetData(&destination); });
}

RkResult CRkDrive::WriteSectors(std::uint64_t firstSector, std::uint32_t sectorCount,
                                const CRkByteArray& source) {
    const CommandShape shape{DriveNumber(), m_sectorSize, sectorCount};
    if (!m_pWrite || !(m_writeShape == shape)) {
        m_pWrite = std::make_unique<CRkWriteLogicalDriveSector>(
            shape.drive, shape.sectorSize, firstSector, sectorCount, RkLentDataOut{});
        m_writeShape = shape;
    }
    const auto accepted = [](const CRkWriteLogicalDriveSector&) { return RKERR_SUCCESS; };
    // A command whose construction failed also takes this path, so its error is left to RkExchange
    // and no second command is tried.
    if (m_pWrite->GetErrorCode() != RKERR_SUCCESS ||
        source.GetCount() == m_pWrite->GetDataOutLength()) {
        m_pWrite->Aim(firstSector);
        (void)m_pWrite->LendData(source.Bytes());
        const RkResult rc = RkExchange(m_pTransport, *m_pWrite, accepted);
        // The kept command outlives this call but `source` may not, so the loan ends here, whether
        // the exchange succeeded or failed.
        m_pWrite->ReturnData();
        return rc;
    }
    // The length differs from the kept command's, so a one-off command with its own data block is
    // used. If SetData refuses the source, nothing is sent.
    CRkWriteLogicalDriveSector command(DriveNumber(), m_sectorSize, firstSector, sectorCount);
    if (command.GetErrorCode() == RKERR_SUCCESS) {
        const RkResult rc = command.SetData(source);
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    return RkExchange(m_pTransport, command, accepted);
}

namespace {

// The transfer's chunk buffer at `bytes`: kept when it has that size (every full chunk), made
// anew, not cleared, otherwise (the first chunk, the rest). Every byte of it is written before
// it is read. False when it cannot be had.
bool SizeChunk(CRkByteArray& buffer, std::uint32_t bytes) {
    if (buffer.GetCount() != bytes) {
        buffer = CRkByteArray(0);  // the old one goes first
        buffer = CRkByteArray(bytes, RkForOverwrite{});
    }
    return buffer.GetErrorCode() == RKERR_SUCCESS && buffer.GetCount() == bytes;
}

// Sectors needed for `bytes` bytes, at most `limit`.
std::uint64_t SectorsFor(std::uint64_t bytes, std::uint32_t sectorSize, std::uint64_t limit) {
    // Rounds up: 5000 bytes in 2048-byte sectors give 7047 / 2048 = 3, or 2 if the limit is 2. The
    // sector size must not be 0.
    return std::min<std::uint64_t>(limit, (bytes + sectorSize - 1) / sectorSize);
}

}  // namespace

// m_sectorSize changes only when both answers are good. ReadSectors and WriteSectors depend on it,
// so this runs before the first chunk.
RkResult CRkDrive::QueryCountAndSize(std::uint64_t& count) {
    RkResult rc = GetSectorCount(&count);
    if (rc == RKERR_SUCCESS) {
        rc = GetSectorSize(&m_sectorSize);
    }
    return rc;
}

RkResult CRkDrive::ReadAll(CRkByteArray& destination) {
    std::uint64_t count = 0;
    RkResult rc = QueryCountAndSize(count);
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    if (count == 0) {
        return Fail(RKERR_SCSI_COMMAND);
    }
    const std::uint32_t size = m_sectorSize;
    const std::uint64_t total = destination.GetCount();
    const std::uint64_t sectors = SectorsFor(total, size, count);
    const std::uint32_t chunk = RkChunkSectors(size);
    CRkByteArray buffer(0);
    // For a destination of 100000 bytes and 2048-byte sectors, 49 sectors are read as 32 and then
    // 17. The second chunk buffers 34816 bytes, of which the last 34464 the destination has room
    // for are copied.
    for (std::uint64_t first = 0; first < sectors; first += chunk) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk, sectors - first));
        if (!SizeChunk(buffer, n * size)) {
            return Fail(RKERR_NO_MEMORY);
        }
        rc = ReadSectors(first, n, buffer);
        // A failed sector read is returned as it came; Fail is kept for what the drive finds
        // itself, such as the failed copy below.
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
        // The destination bounds every offset to 32 bits.
        const std::uint64_t at = first * size;
        const auto length =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(n * size, total - at));
        rc = CopyBytes(buffer, 0, destination, static_cast<std::uint32_t>(at), length);
        if (rc != RKERR_SUCCESS) {
            return Fail(rc);
        }
    }
    return RKERR_SUCCESS;
}

RkResult CRkDrive::WriteAll(const CRkByteArray& source) {
    std::uint64_t count = 0;
    RkResult rc = QueryCountAndSize(count);
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    const std::uint32_t size = m_sectorSize;
    const std::uint64_t total = source.GetCount();
    const std::uint64_t sectors = SectorsFor(total, size, count);
    const std::uint32_t chunk = RkChunkSectors(size);
    CRkByteArray buffer(0);
    for (std::uint64_t first = 0; first < sectors; first += chunk) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk, sectors - first));
        if (!SizeChunk(buffer, n * size)) {
            return Fail(RKERR_NO_MEMORY);
        }
        const std::uint64_t at = first * size;
        const auto length =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(n * size, total - at));
        const std::span<std::uint8_t> bytes = buffer.Bytes();
        // The buffer is not cleared when made and may hold the previous chunk, so the part past
        // the source is filled. With 5000 source bytes in three 2048-byte sectors, bytes 5000 to
        // 6143 become 0xFF; for a full chunk the range is empty.
        std::fill(bytes.begin() + length, bytes.end(), std::uint8_t{0xFF});
        rc = CopyBytes(source, static_cast<std::uint32_t>(at), buffer, 0, length);
        if (rc == RKERR_SUCCESS) {
            rc = WriteSectors(first, n, buffer);
        }
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    return RKERR_SUCCESS;
}

// Until a device entry is set, DriveNumber() gives kNoDriveNumber. The request starts as a data
// drive of size 0 at table index 0.
CRkDataDrive::CRkDataDrive() : CRkDrive("CRkDataDrive") {
    m_tableIndex = 0;
    m_deviceEntry.driveNumber = kNoDriveNumber;
    m_requestEntry.driveNumber = kNoDriveNumber;
    m_requestEntry.type = Data_t;
    m_requestEntry.size = 0;
}

RkResult CRkDataDrive::Initialize(CRkScsi* transport, const RkEngineContext* engine,
                                  const AllocationEntry* deviceEntry) {
    Bind(transport, engine, deviceEntry);
    return RKERR_SUCCESS;
}

std::uint16_t CRkDataDrive::GetVolumeLetter() const {
    return m_pTransport != nullptr ? m_pTransport->GetDriveLetter() : 0;
}

RkResult CRkDataDrive::WriteVolumeSectors(const CRkByteArray& source, std::uint32_t sectorCount,
                                          std::uint64_t firstSector, std::uint32_t sectorSize) {
    // These two raw transfers take the sector size from the caller, not from m_sectorSize.
    if (m_pTransport == nullptr) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    return m_pTransport->WriteSectors(source, sectorCount, firstSector, sectorSize);
}

RkResult CRkDataDrive::ReadVolumeSectors(CRkByteArray& destination, std::uint32_t sectorCount,
                                         std::uint64_t firstSector, std::uint32_t sectorSize) {
    if (m_pTransport == nullptr) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    return m_pTransport->ReadSectors(destination, sectorCount, firstSector, sectorSize);
}

RkResult CRkDataDrive::ReadCapacity(std::uint32_t* lastBlockAddress, std::uint32_t* blockLength) {
    CRkReadCapacity command("CRkReadCapacity");
    return RkExchange(m_pTransport, command, [&](const CRkReadCapacity& c) {
        // Both fields are read into locals before either output is written, and either pointer may
        // be null. The address is that of the last block, so the unit has one block more than this
        // number.
        std::uint32_t last = 0;
        std::uint32_t length = 0;
        RkResult rc = c.GetLastBlockAddress(&last);
        if (rc == RKERR_SUCCESS) {
            rc = c.GetBlockLength(&length);
        }
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
        if (lastBlockAddress != nullptr) {
            *lastBlockAddress = last;
        }
        if (blockLength != nullptr) {
            *blockLength = length;
        }
        return RKERR_SUCCESS;
    });
}
