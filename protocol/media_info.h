// C0 02 tt: one fact about the player's media, chosen by the information type.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "protocol/ddi_api.h"

enum RkMediaInfoType : std::uint32_t {
    kMediaInfoCapacity = 1,       // 8 bytes: capacity in bytes
    kMediaInfoMediaType = 6,      // 4 bytes, byte 0: MediaType
    kMediaInfoSized = 8,          // length given at construction
    kMediaInfoUpdateCapable = 9,  // 1 byte: accepts the updating commands
    kMediaInfoPageSize = 11,      // 4 bytes
    kMediaInfoNandMakerId = 12,   // 4 bytes
    kMediaInfoNandId = 13,        // 8 bytes as they come
    kMediaInfoChipSelects = 14,   // 4 bytes
};

// Types above 14, and 2, 3, 4 and 10, are refused with RKERR_INVALID_MEDIA_INFO (response
// length 0). Each getter answers RKERR_INVALID_MEDIA_INFO for a command of another type.
class CRkGetLogicalMediaInfo : public CRkDdiApi {
  public:
    explicit CRkGetLogicalMediaInfo(std::uint32_t infoType, std::uint32_t length = 0,
                                    std::string_view objName = "CRkGetLogicalMediaInfo");
    RkResult BuildCdb() override;

    RkResult GetMediaCapacity(std::uint64_t* out) const;
    RkResult GetMediaType(std::uint8_t* out) const;
    RkResult GetUpdateCapable(bool* out) const;
    RkResult GetPageSize(std::uint32_t* out) const;
    RkResult GetNandManufacturerId(std::uint32_t* out) const;
    RkResult GetNandId(std::array<std::uint8_t, 8>* out) const;
    RkResult GetChipSelectCount(std::uint32_t* out) const;

    // Response length of a type, or false for a refused type.
    static bool ResponseLengthOf(std::uint32_t infoType, std::uint32_t length, std::uint32_t* out);

  private:
    RkResult ReadU32(std::uint32_t type, std::uint32_t* out) const;

    std::uint32_t m_infoType;
};
