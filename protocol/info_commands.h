// Vendor commands that read one small fact about the chip or the player.
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/ddi_api.h"

// C0 00: protocol major and minor version (one byte each).
class CRkGetProtocolVersion : public CRkDdiApi {
  public:
    explicit CRkGetProtocolVersion(std::string_view objName = "CRkGetProtocolVersion");
    RkResult BuildCdb() override;
    RkResult GetMajor(std::uint8_t* out) const;
    RkResult GetMinor(std::uint8_t* out) const;
};

// C0 30: the 16-bit chip identifier.
class CRkGetChipMajorRevId : public CRkDdiApi {
  public:
    explicit CRkGetChipMajorRevId(std::string_view objName = "CRkGetChipMajorRevId");
    RkResult BuildCdb() override;
    RkResult GetChipId(std::uint16_t* out) const;
};

// C0 37: the 16-bit ROM revision. A non-zero process-wide ROM revision override replaces it.
class CRkGetROMRevId : public CRkDdiApi {
  public:
    explicit CRkGetROMRevId(std::string_view objName = "CRkGetROMRevId");
    RkResult BuildCdb() override;
    RkResult GetRomRevision(std::uint16_t* out) const;
};

// C0 40: whether the licence store is in order (byte 0, non-zero = true).
class CRkGetJanusStatus : public CRkDdiApi {
  public:
    explicit CRkGetJanusStatus(std::string_view objName = "CRkGetJanusStatus");
    RkResult BuildCdb() override;
    RkResult GetStatus(bool* out) const;
};

// C0 45 nn: a 32-bit device property, little-endian on the wire. Properties 0 and 1 answer
// four bytes; for any other number nothing is expected and nothing can be decoded.
class CRkGetDeviceProperties : public CRkDdiApi {
  public:
    explicit CRkGetDeviceProperties(std::uint8_t property,
                                    std::string_view objName = "CRkGetDeviceProperties");
    RkResult BuildCdb() override;
    RkResult GetValue(std::uint32_t* out) const;

  private:
    std::uint8_t m_property;
};

// C0 32 tt: the chip's serial number. Type 0 answers its length (16-bit), type 1 the bytes
// (constructed with that length). Other types are refused with RKERR_INVALID_MEDIA_INFO.
class CRkGetChipSerialNumber : public CRkDdiApi {
  public:
    static constexpr std::uint32_t kSizeRequest = 0;
    static constexpr std::uint32_t kNumberRequest = 1;

    CRkGetChipSerialNumber(std::uint32_t requestType, std::uint32_t length = 0,
                           std::string_view objName = "CRkGetChipSerialNumber");
    RkResult BuildCdb() override;
    RkResult GetSerialNumberSize(std::uint16_t* out) const;
    // Copies the serial number to the start of `out`, which must hold it.
    RkResult GetSerialNumber(CRkByteArray* out) const;

  private:
    std::uint32_t m_requestType;
    std::uint32_t m_length;
};
