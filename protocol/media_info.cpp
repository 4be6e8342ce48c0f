/*
 * Asks the player for one property of its media and decodes the answer. The information type given
 * to the constructor selects the expected length, travels in CDB byte 2, and is compared again by
 * each getter before the response is touched. One command object therefore answers one question,
 * and a second property needs a second object.
 */
#include "protocol/media_info.h"

// The return value separates a refused type from a valid one; out is written only on true and must
// not be null. The length argument matters only for type 8, so type 13 gives 8 bytes even if
// length is 100. Types 0, 5, 7 and 8 have a length but no getter in this class.
bool CRkGetLogicalMediaInfo::ResponseLengthOf(std::uint32_t infoType, std::uint32_t length,
                                              std::uint32_t* out) {
    switch (infoType) {
        case 0:
            *out = 2;
            return true;
        case 1:
        case 13:
            *out = 8;
            return true;
        case 5:
        case 9:
            *out = 1;
            return true;
        case 6:
        case 7:
        case 11:
        case 12:
        case 14:
            *out = 4;
            return true;
        case 8:
            *out = length;
            return true;
        default:  // 2, 3, 4, 10 and everything above 14
            return false;
    }
}

CRkGetLogicalMediaInfo::CRkGetLogicalMediaInfo(std::uint32_t infoType, std::uint32_t length,
                                               std::string_view objName)
    : CRkDdiApi(kVendorCdbLength, 0, objName), m_infoType(infoType) {
    // The lookup writes straight into the response length, and a refused type leaves it unwritten,
    // hence the explicit zero.
    if (!ResponseLengthOf(infoType, length, &m_responseLength)) {
        m_responseLength = 0;
        SetError(RKERR_INVALID_MEDIA_INFO);
    }
}

RkResult CRkGetLogicalMediaInfo::BuildCdb() {
    const RkResult rc = StartCdb(kVendorRead, 0x02);
    if (rc == RKERR_SUCCESS) {
        // Accepted types end at 14, so the cast keeps the whole value.
        m_pCdb->Data()[2] = static_cast<std::uint8_t>(m_infoType);
    }
    return rc;
}

RkResult CRkGetLogicalMediaInfo::GetMediaCapacity(std::uint64_t* out) const {
    if (m_infoType != kMediaInfoCapacity) {
        return RKERR_INVALID_MEDIA_INFO;
    }
    const CRkByteArray* r = ResponseHolding(0, 8);
    return r == nullptr ? RKERR_INVALID_REQUEST : r->ReadUInt64BE(out, 0);
}

RkResult CRkGetLogicalMediaInfo::GetMediaType(std::uint8_t* out) const {
    if (m_infoType != kMediaInfoMediaType) {
        return RKERR_INVALID_MEDIA_INFO;
    }
    // Four bytes are expected for this type, but only the first is needed and checked.
    const CRkByteArray* r = ResponseHolding(0, 1);
    return r == nullptr ? RKERR_INVALID_REQUEST : r->GetAt(0, out);
}

RkResult CRkGetLogicalMediaInfo::GetUpdateCapable(bool* out) const {
    if (m_infoType != kMediaInfoUpdateCapable) {
        return RKERR_INVALID_MEDIA_INFO;
    }
    const CRkByteArray* r = ResponseHolding(0, 1);
    return r == nullptr ? RKERR_INVALID_REQUEST : r->ReadBool(out, 0);
}

// Common path for the 32-bit properties. The caller passes the type its value belongs to, so a new
// getter of this kind needs only its type constant and an entry of length 4 in ResponseLengthOf.
// Bytes 00 00 08 00 decode to 2048.
RkResult CRkGetLogicalMediaInfo::ReadU32(std::uint32_t type, std::uint32_t* out) const {
    if (m_infoType != type) {
        return RKERR_INVALID_MEDIA_INFO;
    }
    const CRkByteArray* r = ResponseHolding(0, 4);
    return r == nullptr ? RKERR_INVALID_REQUEST : r->ReadUInt32BE(out, 0);
}

RkResult CRkGetLogicalMediaInfo::GetPageSize(std::uint32_t* out) const {
    return ReadU32(kMediaInfoPageSize, out);
}

RkResult CRkGetLogicalMediaInfo::GetNandManufacturerId(std::uint32_t* out) const {
    return ReadU32(kMediaInfoNandMakerId, out);
}

RkResult CRkGetLogicalMediaInfo::GetChipSelectCount(std::uint32_t* out) const {
    return ReadU32(kMediaInfoChipSelects, out);
}

RkResult CRkGetLogicalMediaInfo::GetNandId(std::array<std::uint8_t, 8>* out) const {
    if (m_infoType != kMediaInfoNandId) {
        return RKERR_INVALID_MEDIA_INFO;
    }
    const CRkByteArray* r = ResponseHolding(0, 8);
    if (r == nullptr || out == nullptr) {
        return RKERR_INVALID_REQUEST;
    }
    // The identifier is copied byte by byte in wire order, with no endian conversion; the array's
    // fixed size sets the count of eight.
    return r->ReadBytes(*out, 0);
}
