// Sector access to one logical drive (C0 13 read, C1 23 write) and erasing a drive (C1 2F).
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/ddi_api.h"

// Common CDB of the two sector commands: drive number at 2, first sector (64-bit) at 3-10,
// sector count (32-bit) at 11-14. A transfer (count x sector size) that does not fit 32 bits
// is refused with RKERR_DATA_TOO_LARGE.

// C0 13: reads `sectorCount` sectors; the response is the data.
class CRkReadLogicalDriveSector : public CRkDdiApi {
public:
    CRkReadLogicalDriveSector(std::uint8_t driveNumber, std::uint32_t sectorSize,
                              std::uint64_t firstSector, std::uint32_t sectorCount,
                              std::string_view objName = "CRkReadLogicalDriveSector");
    RkResult BuildCdb() override;
    // Copies the data to the start of `out`, which must hold count x sector size bytes.
    RkResult GetData(CRkByteArray* out) const;
    // Aims the command at another run of as many sectors, to be sent again.
    void Aim(std::uint64_t firstSector);
    std::uint32_t GetSectorCount() const { return m_sectorCount; }

private:
    std::uint8_t m_driveNumber;
    std::uint64_t m_firstSector;
    std::uint32_t m_sectorCount;
    std::uint32_t m_byteCount = 0;
};

// C1 23: writes `sectorCount` sectors; SetData puts the data behind the CDB.
class CRkWriteLogicalDriveSector : public CRkDdiApi {
public:
    CRkWriteLogicalDriveSector(std::uint8_t driveNumber, std::uint32_t sectorSize,
                               std::uint64_t firstSector, std::uint32_t sectorCount,
                               std::string_view objName = "CRkWriteLogicalDriveSector");
    RkResult BuildCdb() override;
    // The same with the sectors lent for each exchange (LendData), not copied into the block.
    CRkWriteLogicalDriveSector(std::uint8_t driveNumber, std::uint32_t sectorSize,
                               std::uint64_t firstSector, std::uint32_t sectorCount,
                               RkLentDataOut tag,
                               std::string_view objName = "CRkWriteLogicalDriveSector");
    bool IsWrite() const override { return true; }
    // RKERR_DATA_TOO_LARGE, nothing copied, when `source` is larger than the data phase.
    RkResult SetData(const CRkByteArray& source) { return CopyDataOut(source); }
    // Lends exactly count x sector size bytes, sent from where they are (see LendDataOut).
    RkResult LendData(std::span<const std::uint8_t> sectors) { return LendDataOut(sectors); }
    void ReturnData() { ReturnDataOut(); }
    // Aims the command at another run of as many sectors, to be sent again.
    void Aim(std::uint64_t firstSector) { m_firstSector = firstSector; }
    std::uint32_t GetSectorCount() const { return m_sectorCount; }

private:
    std::uint8_t m_driveNumber;
    std::uint64_t m_firstSector;
    std::uint32_t m_sectorCount;
};

// C1 2F dd: erases one logical drive.
class CRkEraseLogicalDrive : public CRkDdiApi {
public:
    explicit CRkEraseLogicalDrive(std::uint8_t driveNumber,
                                  std::string_view objName = "CRkEraseLogicalDrive");
    RkResult BuildCdb() override;
    bool IsWrite() const override { return true; }

private:
    std::uint8_t m_driveNumber;
};
