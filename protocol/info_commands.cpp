/*
 * Implements small vendor read commands that share one pattern. Each constructor sets how many
 * response bytes to expect, BuildCdb writes the subcommand and, where there is one, a selector in
 * byte 2, and the getters decode the response after the command has run. Getters return
 * RKERR_INVALID_REQUEST when the response does not hold the bytes they need. Byte order differs
 * between commands, so a decoder cannot be copied from one to another unchecked.
 */
#include "protocol/info_commands.h"

#include "framework/process_values.h"

CRkGetProtocolVersion::CRkGetProtocolVersion(std::string_view objName)
    : CRkDdiApi(kVendorCdbLength, 0, objName) {
    m_responseLength = 2;
}

RkResult CRkGetProtocolVersion::BuildCdb() {
    return StartCdb(kVendorRead, 0x00);
}

RkResult CRkGetProtocolVersion::GetMajor(std::uint8_t* out) const {
    const CRkByteArray* r = ResponseHolding(0, 1);
    return r == nullptr ? RKERR_INVALID_REQUEST : r->GetAt(0, out);
}

// Major and minor are requested separately, each for its own byte, so the major version can be
// read from an answer that holds only byte 0.
RkResult CRkGetProtocolVersion::GetMinor(std::uint8_t* out) const {
    const CRkByteArray* r = ResponseHolding(1, 1);
    return r == nullptr ? RKERR_INVALID_REQUEST : r->GetAt(1, out);
}

CRkGetChipMajorRevId::CRkGetChipMajorRevId(std::string_view objName)
    : CRkDdiApi(kVendorCdbLength, 0, objName) {
    m_responseLength = 2;
}

RkResult CRkGetChipMajorRevId::BuildCdb() {
    return StartCdb(kVendorRead, 0x30);
}

RkResult CRkGetChipMajorRevId::GetChipId(std::uint16_t* out) const {
    const CRkByteArray* r = ResponseHolding(0, 2);
    return r == nullptr ? RKERR_INVALID_REQUEST : r->ReadUInt16BE(out, 0);
}

CRkGetROMRevId::CRkGetROMRevId(std::string_view objName) : CRkDdiApi(kVendorCdbLength, 0, objName) {
    m_responseLength = 2;
}

RkResult CRkGetROMRevId::BuildCdb() {
    return StartCdb(kVendorRead, 0x37);
}

RkResult CRkGetROMRevId::GetRomRevision(std::uint16_t* out) const {
    // The override is loaded once into a local, so the test and the returned value agree even if
    // another thread changes it in between. It is consulted before the response, so with an
    // override set this getter succeeds without the command having been run.
    const std::int32_t override = rk::RomIdOverride().load();
    if (override != 0) {
        if (out == nullptr) {
            return RKERR_INVALID_REQUEST;
        }
        *out = static_cast<std::uint16_t>(override & 0xFFFF);
        return RKERR_SUCCESS;
    }
    const CRkByteArray* r = ResponseHolding(0, 2);
    return r == nullptr ? RKERR_INVALID_REQUEST : r->ReadUInt16BE(out, 0);
}

CRkGetJanusStatus::CRkGetJanusStatus(std::string_view objName)
    : CRkDdiApi(kVendorCdbLength, 0, objName) {
    m_responseLength = 1;
}

RkResult CRkGetJanusStatus::BuildCdb() {
    return StartCdb(kVendorRead, 0x40);
}

RkResult CRkGetJanusStatus::GetStatus(bool* out) const {
    const CRkByteArray* r = ResponseHolding(0, 1);
    return r == nullptr ? RKERR_INVALID_REQUEST : r->ReadBool(out, 0);
}

CRkGetDeviceProperties::CRkGetDeviceProperties(std::uint8_t property, std::string_view objName)
    : CRkDdiApi(kVendorCdbLength, 0, objName), m_property(property) {
    // An unknown property is not recorded as an error here; it only gets an expected length of
    // zero.
    m_responseLength = (property == 0 || property == 1) ? 4 : 0;
}

RkResult CRkGetDeviceProperties::BuildCdb() {
    const RkResult rc = StartCdb(kVendorRead, 0x45);
    if (rc == RKERR_SUCCESS) {
        m_pCdb->Data()[2] = m_property;
    }
    return rc;
}

RkResult CRkGetDeviceProperties::GetValue(std::uint32_t* out) const {
    const CRkByteArray* r = ResponseHolding(0, 4);
    // This is the one little-endian value in these commands: bytes 01 02 00 00 decode to 0x0201,
    // which is 513.
    return r == nullptr ? RKERR_INVALID_REQUEST : r->ReadUInt32LE(out, 0);
}

// Reading the number takes two commands: one of type kSizeRequest to learn the size, then one of
// type kNumberRequest built with that size as length. The size request ignores length and expects
// two bytes.
CRkGetChipSerialNumber::CRkGetChipSerialNumber(std::uint32_t requestType, std::uint32_t length,
                                               std::string_view objName)
    : CRkDdiApi(kVendorCdbLength, 0, objName), m_requestType(requestType), m_length(length) {
    if (requestType == kSizeRequest) {
        m_responseLength = 2;
    } else if (requestType == kNumberRequest) {
        m_responseLength = length;
    } else {
        SetError(RKERR_INVALID_MEDIA_INFO);
    }
}

RkResult CRkGetChipSerialNumber::BuildCdb() {
    const RkResult rc = StartCdb(kVendorRead, 0x32);
    if (rc == RKERR_SUCCESS) {
        m_pCdb->Data()[2] = static_cast<std::uint8_t>(m_requestType);
    }
    return rc;
}

RkResult CRkGetChipSerialNumber::GetSerialNumberSize(std::uint16_t* out) const {
    if (m_requestType != kSizeRequest) {
        return RKERR_INVALID_MEDIA_INFO;
    }
    const CRkByteArray* r = ResponseHolding(0, 2);
    return r == nullptr ? RKERR_INVALID_REQUEST : r->ReadUInt16BE(out, 0);
}

RkResult CRkGetChipSerialNumber::GetSerialNumber(CRkByteArray* out) const {
    if (m_requestType != kNumberRequest) {
        return RKERR_INVALID_MEDIA_INFO;
    }
    // The check and the copy both use m_length, the size given at construction, rather than
    // m_responseLength. The destination is not resized here.
    const CRkByteArray* r = ResponseHolding(0, m_length);
    if (out == nullptr || r == nullptr) {
        return RKERR_INVALID_REQUEST;
    }
    return CopyBytes(*r, 0, *out, 0, m_length);
}
