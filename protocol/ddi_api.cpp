/*
 * Holds the command block, the outgoing data and the last response for every player command. A
 * derived class builds its block through StartCdb, and its data lies behind the CDB, is copied
 * there by CopyDataOut, or is lent from outside. An incoming response is either copied or adopted,
 * and then goes to OnResponse for decoding. Both paths drop the previous response first, so the
 * getters cannot return old bytes after a failure.
 */
#include "protocol/ddi_api.h"

#include <algorithm>
#include <limits>

namespace {

// Room for the whole block, or 0 when cdb + data does not fit 32 bits (the command then
// carries RKERR_DATA_TOO_LARGE from its own checks).
std::uint32_t BlockSize(std::uint32_t cdbLength, std::uint32_t dataOutLength) {
    // Added in 64 bits, because a 32-bit sum could wrap to a small size that looks valid.
    const std::uint64_t total = std::uint64_t{cdbLength} + dataOutLength;
    return total > std::numeric_limits<std::uint32_t>::max() ? 0
                                                             : static_cast<std::uint32_t>(total);
}

}  // namespace

CRkDdiApi::CRkDdiApi(std::uint32_t cdbLength, std::uint32_t dataOutLength, std::string_view objName)
    : CRkBase(objName),
      m_pCdb(std::make_unique<CRkByteArray>(BlockSize(cdbLength, dataOutLength))),
      m_cdbLength(cdbLength),
      m_dataOutLength(dataOutLength) {
    // The count is compared with the full 64-bit sum, so the 0 that BlockSize returns for an
    // oversized request is caught here as well as a failed allocation.
    if (m_pCdb->GetErrorCode() != RKERR_SUCCESS ||
        m_pCdb->GetCount() != std::uint64_t{cdbLength} + dataOutLength) {
        SetError(RKERR_NO_MEMORY);
    }
}

CRkDdiApi::CRkDdiApi(std::uint32_t cdbLength, std::uint32_t dataOutLength, std::string_view objName,
                     RkForOverwrite tag)
    : CRkBase(objName),
      m_pCdb(std::make_unique<CRkByteArray>(BlockSize(cdbLength, dataOutLength), tag)),
      m_cdbLength(cdbLength),
      m_dataOutLength(dataOutLength),
      m_dataUnset(true) {
    // The same check as for a cleared block; only the contents of the data phase differ, which
    // m_dataUnset records until StartCdb or CopyDataOut settles them.
    if (m_pCdb->GetErrorCode() != RKERR_SUCCESS ||
        m_pCdb->GetCount() != std::uint64_t{cdbLength} + dataOutLength) {
        SetError(RKERR_NO_MEMORY);
    }
}

CRkDdiApi::CRkDdiApi(std::uint32_t cdbLength, std::uint32_t dataOutLength, std::string_view objName,
                     RkLentDataOut)
    : CRkBase(objName),
      m_pCdb(std::make_unique<CRkByteArray>(cdbLength)),
      m_cdbLength(cdbLength),
      m_dataOutLength(dataOutLength),
      m_lendsData(true) {
    if (m_pCdb->GetErrorCode() != RKERR_SUCCESS || m_pCdb->GetCount() != cdbLength) {
        SetError(RKERR_NO_MEMORY);
    }
}

// Only a view is stored, so the caller keeps ownership. The exact length is required because
// GetDataOutLength reports the length given at construction, whatever is lent.
RkResult CRkDdiApi::LendDataOut(std::span<const std::uint8_t> data) {
    if (!m_lendsData || data.size() != m_dataOutLength) {
        return RKERR_INVALID_REQUEST;
    }
    m_lentData = data;
    return RKERR_SUCCESS;
}

std::span<const std::uint8_t> CRkDdiApi::GetDataOut() const {
    if (m_lendsData) {
        return m_lentData;
    }
    const std::span<const std::uint8_t> block = m_pCdb->Bytes();
    // If the block could not be allocated it may be shorter than the CDB; the minimum then gives
    // an empty span instead of an out-of-range offset.
    return block.subspan(std::min<std::size_t>(m_cdbLength, block.size()));
}

std::unique_ptr<CRkByteArray> CRkDdiApi::TakeResponseArray() {
    std::unique_ptr<CRkByteArray> kept = std::move(m_pResponse);
    if (kept && kept->GetCount() == m_responseLength) {
        return kept;
    }
    // An array of the wrong size is released before the new one is requested, so the two never
    // take up memory together.
    kept.reset();
    auto fresh = std::make_unique<CRkByteArray>(m_responseLength, RkForOverwrite{});
    if (fresh->GetErrorCode() != RKERR_SUCCESS) {
        return nullptr;
    }
    return fresh;
}

RkResult CRkDdiApi::ProcessResponse(const CRkByteArray& response) {
    // The expected length is replaced by the received one, and TakeResponseArray sizes the next
    // array by it.
    m_responseLength = response.GetCount();
    m_pResponse.reset();
    auto copy = std::make_unique<CRkByteArray>(m_responseLength, RkForOverwrite{});
    if (copy->GetErrorCode() != RKERR_SUCCESS) {
        return SetError(RKERR_NO_MEMORY);
    }
    const RkResult rc = response.CopyTo(*copy, 0);
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    // Stored only after the copy succeeded, since OnResponse reads from m_pResponse.
    m_pResponse = std::move(copy);
    return OnResponse();
}

RkResult CRkDdiApi::AdoptResponse(std::unique_ptr<CRkByteArray> response) {
    m_pResponse.reset();
    if (!response) {
        m_responseLength = 0;
        return RKERR_INVALID_REQUEST;
    }
    m_responseLength = response->GetCount();
    m_pResponse = std::move(response);
    return OnResponse();
}

RkResult CRkDdiApi::StartCdb(std::uint8_t opcode, std::uint8_t subCommand) {
    // Fits fails for a block that could not be allocated, and the minimum of 2 covers the two
    // bytes set below.
    if (!m_pCdb->Fits(0, m_cdbLength) || m_cdbLength < 2) {
        return RKERR_INVALID_REQUEST;
    }
    // A data phase nobody filled goes out cleared, as in a block made cleared.
    const std::uint32_t cleared = m_dataUnset ? m_pCdb->GetCount() : m_cdbLength;
    std::fill_n(m_pCdb->Data(), cleared, std::uint8_t{0});
    // From here on a rebuild clears only the CDB, so data copied in later survives it.
    m_dataUnset = false;
    m_pCdb->Data()[0] = opcode;
    m_pCdb->Data()[1] = subCommand;
    return RKERR_SUCCESS;
}

// May run before or after StartCdb. With a 16-byte CDB, a 512-byte uncleared data phase and a
// 500-byte source, the source fills bytes 16 to 515 and bytes 516 to 527 are zeroed.
RkResult CRkDdiApi::CopyDataOut(const CRkByteArray& source) {
    if (source.GetCount() > m_dataOutLength) {
        return RKERR_DATA_TOO_LARGE;
    }
    const RkResult rc = CopyBytes(source, 0, *m_pCdb, m_cdbLength, source.GetCount());
    if (rc == RKERR_SUCCESS && m_dataUnset) {
        // The rest of an uncleared data phase reads as zeros, as in a block made cleared.
        std::fill_n(m_pCdb->Data() + m_cdbLength + source.GetCount(),
                    m_dataOutLength - source.GetCount(), std::uint8_t{0});
        m_dataUnset = false;
    }
    return rc;
}

const CRkByteArray* CRkDdiApi::ResponseHolding(std::uint32_t offset, std::uint32_t width) const {
    if (!m_pResponse || !m_pResponse->Fits(offset, width)) {
        return nullptr;
    }
    return m_pResponse.get();
}

bool RkTransferLength(std::uint64_t count, std::uint64_t unitSize, std::uint32_t reserve,
                      std::uint32_t* out) {
    // Dividing the limit avoids an overflowing product. With 16 bytes reserved and units of 512, a
    // count of 8388607 passes and 8388608 is refused, leaving out unchanged. A unit size of 0
    // skips the division and gives length 0.
    const std::uint64_t limit = std::numeric_limits<std::uint32_t>::max() - reserve;
    if (unitSize != 0 && count > limit / unitSize) {
        return false;
    }
    *out = static_cast<std::uint32_t>(count * unitSize);
    return true;
}
