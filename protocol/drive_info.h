// Per-drive information: C0 12 reads one fact about a logical drive, C1 20 sets one.
#pragma once

#include <cstdint>
#include <string_view>

#include "framework/version_info.h"
#include "protocol/ddi_api.h"

enum RkDriveInfoType : std::uint32_t {
    kDriveInfoSectorSize = 0,        // 4 bytes
    kDriveInfoSectorCount = 4,       // 8 bytes
    kDriveInfoComponentVersion = 7,  // 52 bytes, version in bytes 0-5
    kDriveInfoProductVersion = 8,    // 52 bytes, version in bytes 0-5
    kDriveInfoSized = 11,            // length given at construction
    kDriveInfoLastType = 11,
};

// Types above 11 are refused with RKERR_INVALID_DRIVE_INFO (response length 0). A getter asked
// for another type than the command was built for answers RKERR_INVALID_MEDIA_INFO.
class CRkGetLogicalDriveInfo : public CRkDdiApi {
  public:
    CRkGetLogicalDriveInfo(std::uint8_t driveNumber, std::uint32_t infoType,
                           std::uint32_t length = 0,
                           std::string_view objName = "CRkGetLogicalDriveInfo");
    RkResult BuildCdb() override;

    RkResult GetSectorSize(std::uint32_t* out) const;
    RkResult GetSectorCount(std::uint64_t* out) const;
    RkResult GetComponentVersion(CRkVersionInfo* out) const;
    RkResult GetProductVersion(CRkVersionInfo* out) const;

    static bool ResponseLengthOf(std::uint32_t infoType, std::uint32_t length, std::uint32_t* out);

  private:
    RkResult ReadVersion(std::uint32_t type, CRkVersionInfo* out) const;

    std::uint8_t m_driveNumber;
    std::uint32_t m_infoType;
};

// C1 20 dd tt: sets drive information. For the version types (7 and 8) the version travels in
// CDB bytes 4-9 (major, minor, revision; 16-bit each); there is no data phase.
class CRkSetLogicalDriveInfo : public CRkDdiApi {
  public:
    CRkSetLogicalDriveInfo(std::uint8_t driveNumber, std::uint32_t infoType,
                           const CRkVersionInfo& version = {},
                           std::string_view objName = "CRkSetLogicalDriveInfo");
    RkResult BuildCdb() override;
    bool IsWrite() const override { return true; }

  private:
    std::uint8_t m_driveNumber;
    std::uint32_t m_infoType;
    std::uint16_t m_major;
    std::uint16_t m_minor;
    std::uint16_t m_revision;
};
