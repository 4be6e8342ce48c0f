/*
 * Reads, writes and erases logical drives through vendor commands. For reads and writes the
 * constructor turns sector size and count into a byte length, which becomes the expected response
 * or the outgoing data phase; a size that does not fit is recorded as RKERR_DATA_TOO_LARGE.
 * BuildCdb then encodes drive, first sector and count from the members. A read object can be
 * pointed at another sector with Aim and built again.
 */
#include "protocol/sector_commands.h"

namespace {

// Returns zero for a refused size, so it can be used in an initializer list, where no error can be
// recorded yet. The constructors call Fits with the same arguments to tell a refusal apart.
std::uint32_t DataLength(std::uint32_t sectorSize, std::uint32_t sectorCount) {
    std::uint32_t bytes = 0;
    return RkTransferLength(sectorCount, sectorSize, kVendorCdbLength, &bytes) ? bytes : 0;
}

bool Fits(std::uint32_t sectorSize, std::uint32_t sectorCount) {
    std::uint32_t bytes = 0;
    return RkTransferLength(sectorCount, sectorSize, kVendorCdbLength, &bytes);
}

}  // namespace

CRkReadLogicalDriveSector::CRkReadLogicalDriveSector(std::uint8_t driveNumber,
                                                     std::uint32_t sectorSize,
                                                     std::uint64_t firstSector,
                                                     std::uint32_t sectorCount,
                                                     std::string_view objName)
    : CRkDdiApi(kVendorCdbLength, 0, objName),
      m_driveNumber(driveNumber),
      m_firstSector(firstSector),
      m_sectorCount(sectorCount) {
    if (!Fits(sectorSize, sectorCount)) {
        SetError(RKERR_DATA_TOO_LARGE);
        // Leaving here keeps the byte count and response length from being set for a transfer that
        // was refused.
        return;
    }
    m_byteCount = DataLength(sectorSize, sectorCount);
    m_responseLength = m_byteCount;
}

RkResult CRkReadLogicalDriveSector::BuildCdb() {
    RkResult rc = StartCdb(kVendorRead, 0x13);
    if (rc == RKERR_SUCCESS) {
        m_pCdb->Data()[2] = m_driveNumber;
        // The sector number takes bytes 3 to 10 and the count bytes 11 to 14. First sector 0x1000
        // puts 10 in byte 9 and 00 in byte 10; a count of 8 puts 08 in byte 14.
        rc = m_pCdb->WriteUInt64BE(m_firstSector, 3);
    }
    return rc == RKERR_SUCCESS ? m_pCdb->WriteUInt32BE(m_sectorCount, 11) : rc;
}

// Changes only the first sector; the drive, count and byte length stay as constructed. The CDB is
// not updated here, so BuildCdb must run afterwards for the new address to be sent.
void CRkReadLogicalDriveSector::Aim(std::uint64_t firstSector) {
    m_firstSector = firstSector;
    m_responseLength = m_byteCount;  // a short answer before does not shorten the next one
}

RkResult CRkReadLogicalDriveSector::GetData(CRkByteArray* out) const {
    // The whole transfer is required, so a partial answer is not copied out. m_byteCount is used
    // because m_responseLength can change between transfers.
    const CRkByteArray* r = ResponseHolding(0, m_byteCount);
    if (r == nullptr || out == nullptr) {
        return RKERR_INVALID_REQUEST;
    }
    return CopyBytes(*r, 0, *out, 0, m_byteCount);
}

CRkWriteLogicalDriveSector::CRkWriteLogicalDriveSector(std::uint8_t driveNumber,
                                                       std::uint32_t sectorSize,
                                                       std::uint64_t firstSector,
                                                       std::uint32_t sectorCount,
                                                       std::string_view objName)
    // The data phase is the caller's sectors (SetData): not cleared before they are copied in.
    : CRkDdiApi(kVendorCdbLength, DataLength(sectorSize, sectorCount), objName, RkForOverwrite{}),
      m_driveNumber(driveNumber),
      m_firstSector(firstSector),
      m_sectorCount(sectorCount) {
    if (!Fits(sectorSize, sectorCount)) {
        SetError(RKERR_DATA_TOO_LARGE);
    }
}

// Differs from the constructor above only in the tag handed to the base class; the length
// calculation and the error are the same, so a change to one belongs in both.
CRkWriteLogicalDriveSector::CRkWriteLogicalDriveSector(std::uint8_t driveNumber,
                                                       std::uint32_t sectorSize,
                                                       std::uint64_t firstSector,
                                                       std::uint32_t sectorCount, RkLentDataOut tag,
                                                       std::string_view objName)
    : CRkDdiApi(kVendorCdbLength, DataLength(sectorSize, sectorCount), objName, tag),
      m_driveNumber(driveNumber),
      m_firstSector(firstSector),
      m_sectorCount(sectorCount) {
    if (!Fits(sectorSize, sectorCount)) {
        SetError(RKERR_DATA_TOO_LARGE);
    }
}

// Uses the same field layout as the read command, so the two must be changed together; only the
// operation code and subcommand differ.
RkResult CRkWriteLogicalDriveSector::BuildCdb() {
    RkResult rc = StartCdb(kVendorWrite, 0x23);
    if (rc == RKERR_SUCCESS) {
        m_pCdb->Data()[2] = m_driveNumber;
        rc = m_pCdb->WriteUInt64BE(m_firstSector, 3);
    }
    return rc == RKERR_SUCCESS ? m_pCdb->WriteUInt32BE(m_sectorCount, 11) : rc;
}

CRkEraseLogicalDrive::CRkEraseLogicalDrive(std::uint8_t driveNumber, std::string_view objName)
    : CRkDdiApi(kVendorCdbLength, 0, objName), m_driveNumber(driveNumber) {}

// The drive number is the only parameter: no sector range is encoded, so the command cannot be
// narrowed to part of a drive.
RkResult CRkEraseLogicalDrive::BuildCdb() {
    const RkResult rc = StartCdb(kVendorWrite, 0x2F);
    if (rc == RKERR_SUCCESS) {
        m_pCdb->Data()[2] = m_driveNumber;
    }
    return rc;
}
