/*
 * Builds the standard SCSI commands and decodes their answers. INQUIRY uses a 6-byte CDB and the
 * others a 10-byte one, with multi-byte fields in big-endian order. The block commands work out
 * their data size at construction, from block count and block size, and record
 * RKERR_DATA_TOO_LARGE if it is refused; BuildCdb later sends only the first block and the count,
 * so the caller's block size must match the device's.
 */
#include "protocol/scsi_commands.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kInquiryCdbLength = 6;
constexpr std::uint32_t kCdb10Length = 10;

bool BlockBytes(std::uint16_t count, std::uint32_t blockSize, std::uint32_t* out) {
    return RkTransferLength(count, blockSize, kCdb10Length, out);
}

// Gives the base class constructor a usable length before the body of CRkWrite can run. Zero alone
// does not say that the size was refused, so that body repeats the calculation to record the
// error.
std::uint32_t BlockBytesOrZero(std::uint16_t count, std::uint32_t blockSize) {
    std::uint32_t bytes = 0;
    return BlockBytes(count, blockSize, &bytes) ? bytes : 0;
}

}  // namespace

CRkScsiInquiry::CRkScsiInquiry(std::string_view objName)
    : CRkDdiApi(kInquiryCdbLength, 0, objName) {
    m_responseLength = kInquiryLength;
}

RkResult CRkScsiInquiry::BuildCdb() {
    const RkResult rc = StartCdb(0x12, 0x00);
    if (rc == RKERR_SUCCESS) {
        // The allocation length tells the device how much it may send, so it must stay equal to
        // the response length set in the constructor.
        m_pCdb->Data()[4] = static_cast<std::uint8_t>(kInquiryLength);
    }
    return rc;
}

RkResult CRkScsiInquiry::GetInquiryData(std::array<std::uint8_t, kInquiryLength>* out) const {
    // This getter avoids ResponseHolding because an answer shorter than 96 bytes is valid here.
    if (out == nullptr || !m_pResponse) {
        return RKERR_INVALID_REQUEST;
    }
    out->fill(0);
    // The limit works both ways: a 36-byte answer fills 36 bytes and leaves 60 zeros, while a
    // longer one is cut at 96 so the array is not overrun.
    const std::uint32_t n = std::min(m_pResponse->GetCount(), kInquiryLength);
    return m_pResponse->ReadBytes(std::span<std::uint8_t>(out->data(), n), 0);
}

CRkReadCapacity::CRkReadCapacity(std::string_view objName) : CRkDdiApi(kCdb10Length, 0, objName) {
    m_responseLength = 8;
}

RkResult CRkReadCapacity::BuildCdb() {
    return StartCdb(0x25, 0x00);
}

// This is the address of the last block, not the number of blocks: 999999 means 1000000 blocks.
// Widen to 64 bits before adding one or multiplying by the block length.
RkResult CRkReadCapacity::GetLastBlockAddress(std::uint32_t* out) const {
    const CRkByteArray* r = ResponseHolding(0, 4);
    return r == nullptr ? RKERR_INVALID_REQUEST : r->ReadUInt32BE(out, 0);
}

RkResult CRkReadCapacity::GetBlockLength(std::uint32_t* out) const {
    const CRkByteArray* r = ResponseHolding(4, 4);
    return r == nullptr ? RKERR_INVALID_REQUEST : r->ReadUInt32BE(out, 4);
}

CRkRead::CRkRead(std::uint32_t firstBlock, std::uint16_t blockCount, std::uint32_t blockSize,
                 std::string_view objName)
    : CRkDdiApi(kCdb10Length, 0, objName), m_firstBlock(firstBlock), m_blockCount(blockCount) {
    if (!BlockBytes(blockCount, blockSize, &m_byteCount)) {
        SetError(RKERR_DATA_TOO_LARGE);
        return;
    }
    // Eight blocks of 512 bytes make an expected response of 4096.
    m_responseLength = m_byteCount;
}

RkResult CRkRead::BuildCdb() {
    RkResult rc = StartCdb(0x28, 0x00);
    if (rc == RKERR_SUCCESS) {
        // Block 0x00012345 is stored as 00 01 23 45 in bytes 2 to 5, and a count of 8 as 00 08 in
        // bytes 7 and 8. The count is written only if this step succeeded, so the first failure is
        // the one returned.
        rc = m_pCdb->WriteUInt32BE(m_firstBlock, 2);
    }
    return rc == RKERR_SUCCESS ? m_pCdb->WriteUInt16BE(m_blockCount, 7) : rc;
}

RkResult CRkRead::GetData(CRkByteArray* out) const {
    const CRkByteArray* r = ResponseHolding(0, m_byteCount);
    if (r == nullptr || out == nullptr) {
        return RKERR_INVALID_REQUEST;
    }
    return CopyBytes(*r, 0, *out, 0, m_byteCount);
}

CRkWrite::CRkWrite(std::uint32_t firstBlock, std::uint16_t blockCount, std::uint32_t blockSize,
                   std::string_view objName)
    : CRkDdiApi(kCdb10Length, BlockBytesOrZero(blockCount, blockSize), objName),
      m_firstBlock(firstBlock),
      m_blockCount(blockCount) {
    std::uint32_t bytes = 0;
    if (!BlockBytes(blockCount, blockSize, &bytes)) {
        SetError(RKERR_DATA_TOO_LARGE);
    }
}

RkResult CRkWrite::BuildCdb() {
    RkResult rc = StartCdb(0x2A, 0x00);
    if (rc == RKERR_SUCCESS) {
        rc = m_pCdb->WriteUInt32BE(m_firstBlock, 2);
    }
    return rc == RKERR_SUCCESS ? m_pCdb->WriteUInt16BE(m_blockCount, 7) : rc;
}
