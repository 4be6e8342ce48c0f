// The standard SCSI commands the program sends: INQUIRY, READ CAPACITY(10), READ(10), WRITE(10).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "protocol/ddi_api.h"

inline constexpr std::uint32_t kInquiryLength = 96;

// 12 00 00 00 60 00: standard INQUIRY with allocation length 96.
class CRkScsiInquiry : public CRkDdiApi {
  public:
    explicit CRkScsiInquiry(std::string_view objName = "CRkScsiInquiry");
    RkResult BuildCdb() override;
    // Copies the 96 bytes of INQUIRY data. A device may answer fewer (the standard lets it);
    // the bytes it did not send are given as 0.
    RkResult GetInquiryData(std::array<std::uint8_t, kInquiryLength>* out) const;
};

// 25: last logical block address and block length (32-bit each).
class CRkReadCapacity : public CRkDdiApi {
  public:
    explicit CRkReadCapacity(std::string_view objName = "CRkReadCapacity");
    RkResult BuildCdb() override;
    RkResult GetLastBlockAddress(std::uint32_t* out) const;
    RkResult GetBlockLength(std::uint32_t* out) const;
};

// 28: READ(10), first block at 2-5, block count at 7-8. The response is the data.
class CRkRead : public CRkDdiApi {
  public:
    CRkRead(std::uint32_t firstBlock, std::uint16_t blockCount, std::uint32_t blockSize,
            std::string_view objName = "CRkRead");
    RkResult BuildCdb() override;
    // Copies the data to the start of `out`, which must hold count x block size bytes.
    RkResult GetData(CRkByteArray* out) const;

  private:
    std::uint32_t m_firstBlock;
    std::uint16_t m_blockCount;
    std::uint32_t m_byteCount = 0;
};

// 2A: WRITE(10), laid out as READ(10); SetData puts the data behind the 10-byte CDB.
class CRkWrite : public CRkDdiApi {
  public:
    CRkWrite(std::uint32_t firstBlock, std::uint16_t blockCount, std::uint32_t blockSize,
             std::string_view objName = "CRkWrite");
    RkResult BuildCdb() override;
    bool IsWrite() const override { return true; }
    // RKERR_DATA_TOO_LARGE, nothing copied, when `source` is larger than the data phase.
    RkResult SetData(const CRkByteArray& source) { return CopyDataOut(source); }

  private:
    std::uint32_t m_firstBlock;
    std::uint16_t m_blockCount;
};
