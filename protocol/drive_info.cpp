/*
 * Reads or sets one property of a logical drive with a vendor command. The constructor takes the
 * information type and records an error for a type outside the accepted range; BuildCdb then
 * encodes drive number and type, and for the read command a getter decodes the big-endian answer.
 * The stored type links these steps, because it fixes the expected response length and decides
 * which getter may interpret the bytes.
 */
#include "protocol/drive_info.h"

// On false, out is left untouched, so the caller must supply its own value; out itself must not be
// null. Only type 11 uses length: type 4 gives 8 whatever length is, type 11 with length 64 gives
// 64, and type 12 gives false.
bool CRkGetLogicalDriveInfo::ResponseLengthOf(std::uint32_t infoType, std::uint32_t length,
                                              std::uint32_t* out) {
    switch (infoType) {
        case 0:
        case 1:
        case 3:
        case 5:
            *out = 4;
            return true;
        case 2:
        case 4:
            *out = 8;
            return true;
        case 6:
        case 9:
            *out = 1;
            return true;
        case 7:
        case 8:
            *out = 52;
            return true;
        case 10:
            *out = 2;
            return true;
        case 11:
            *out = length;
            return true;
        default:
            return false;
    }
}

CRkGetLogicalDriveInfo::CRkGetLogicalDriveInfo(std::uint8_t driveNumber, std::uint32_t infoType,
                                               std::uint32_t length, std::string_view objName)
    : CRkDdiApi(kVendorCdbLength, 0, objName), m_driveNumber(driveNumber), m_infoType(infoType) {
    if (!ResponseLengthOf(infoType, length, &m_responseLength)) {
        // The failed lookup wrote nothing, so the length is set to zero here along with the error.
        m_responseLength = 0;
        SetError(RKERR_INVALID_DRIVE_INFO);
    }
}

RkResult CRkGetLogicalDriveInfo::BuildCdb() {
    const RkResult rc = StartCdb(kVendorRead, 0x12);
    if (rc == RKERR_SUCCESS) {
        m_pCdb->Data()[2] = m_driveNumber;
        // Accepted types are at most 11, so narrowing to one byte loses nothing.
        m_pCdb->Data()[3] = static_cast<std::uint8_t>(m_infoType);
    }
    return rc;
}

RkResult CRkGetLogicalDriveInfo::GetSectorSize(std::uint32_t* out) const {
    // The type test comes before the response test, so a wrong getter is reported as such even
    // when no answer has arrived.
    if (m_infoType != kDriveInfoSectorSize) {
        return RKERR_INVALID_MEDIA_INFO;
    }
    const CRkByteArray* r = ResponseHolding(0, 4);
    return r == nullptr ? RKERR_INVALID_REQUEST : r->ReadUInt32BE(out, 0);
}

RkResult CRkGetLogicalDriveInfo::GetSectorCount(std::uint64_t* out) const {
    if (m_infoType != kDriveInfoSectorCount) {
        return RKERR_INVALID_MEDIA_INFO;
    }
    const CRkByteArray* r = ResponseHolding(0, 8);
    return r == nullptr ? RKERR_INVALID_REQUEST : r->ReadUInt64BE(out, 0);
}

// Shared decoder for both version types. It asks for only the six bytes it decodes, not the full
// 52. Bytes 00 05 00 04 00 01 give major 5, minor 4, revision 1.
RkResult CRkGetLogicalDriveInfo::ReadVersion(std::uint32_t type, CRkVersionInfo* out) const {
    if (m_infoType != type) {
        return RKERR_INVALID_MEDIA_INFO;
    }
    const CRkByteArray* r = ResponseHolding(0, 6);
    // out is checked before decoding because the setters below go through it.
    if (r == nullptr || out == nullptr) {
        return RKERR_INVALID_REQUEST;
    }
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t revision = 0;
    r->ReadUInt16BE(&major, 0);
    r->ReadUInt16BE(&minor, 2);
    r->ReadUInt16BE(&revision, 4);
    out->SetMajor(major, false);
    out->SetMinor(minor, false);
    out->SetRevision(revision, false);
    return RKERR_SUCCESS;
}

RkResult CRkGetLogicalDriveInfo::GetComponentVersion(CRkVersionInfo* out) const {
    return ReadVersion(kDriveInfoComponentVersion, out);
}

RkResult CRkGetLogicalDriveInfo::GetProductVersion(CRkVersionInfo* out) const {
    return ReadVersion(kDriveInfoProductVersion, out);
}

CRkSetLogicalDriveInfo::CRkSetLogicalDriveInfo(std::uint8_t driveNumber, std::uint32_t infoType,
                                               const CRkVersionInfo& version,
                                               std::string_view objName)
    : CRkDdiApi(kVendorCdbLength, 0, objName),
      m_driveNumber(driveNumber),
      m_infoType(infoType),
      m_major(version.GetMajor()),
      m_minor(version.GetMinor()),
      m_revision(version.GetRevision()) {
    // The last valid type is itself accepted: 11 passes and 12 is refused.
    if (infoType > kDriveInfoLastType) {
        SetError(RKERR_INVALID_DRIVE_INFO);
    }
}

RkResult CRkSetLogicalDriveInfo::BuildCdb() {
    const RkResult rc = StartCdb(kVendorWrite, 0x20);
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    m_pCdb->Data()[2] = m_driveNumber;
    m_pCdb->Data()[3] = static_cast<std::uint8_t>(m_infoType);
    // A version given with another type has no effect on the CDB. For types 7 and 8, version 2, 1,
    // 3 fills bytes 4 to 9 with 00 02 00 01 00 03.
    if (m_infoType == kDriveInfoComponentVersion || m_infoType == kDriveInfoProductVersion) {
        m_pCdb->WriteUInt16BE(m_major, 4);
        m_pCdb->WriteUInt16BE(m_minor, 6);
        m_pCdb->WriteUInt16BE(m_revision, 8);
    }
    return RKERR_SUCCESS;
}
