/*
 * Turns a SCSI request into the byte block the system's pass-through call takes, and the returned
 * block into a result. IsValidScsiRequest comes first, since BuildPassThrough narrows the lengths
 * without checking them; the block then goes to the system and comes back to ReadPassThrough. The
 * data buffer is referenced by address and has to outlive the call. Numbers are written byte by
 * byte, low byte first, at the header's offsets.
 */
#include "platform/windows/win_scsi.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/scsi_sense.h"
#include "platform/windows/win_errors.h"

namespace rk::winhost {

namespace {

void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

std::uint32_t Get32(std::span<const std::uint8_t> b, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
    }
    return v;
}

std::size_t DataLength(const RkScsiRequest& request) {
    switch (request.direction) {
        case RkScsiDirection::kIn:
            return request.dataIn.size();
        case RkScsiDirection::kOut:
            return request.dataOut.size();
        case RkScsiDirection::kNone:
            return 0;
    }
    return 0;
}

}  // namespace

bool IsValidScsiRequest(const RkScsiRequest& request) {
    if (request.cdb.empty() || request.cdb.size() > 16) {
        return false;
    }
    if (request.direction != RkScsiDirection::kIn && !request.dataIn.empty()) {
        return false;
    }
    if (request.direction != RkScsiDirection::kOut && !request.dataOut.empty()) {
        return false;
    }
    // The header's transfer length has 32 bits, so 4294967295 bytes is the most a request may
    // carry.
    return DataLength(request) <= std::numeric_limits<std::uint32_t>::max();
}

std::vector<std::uint8_t> BuildPassThrough(const RkScsiRequest& request,
                                           std::span<std::uint8_t> data) {
    std::vector<std::uint8_t> block(kSptdBlockSize, 0);
    Put16(block, kSptdLength, static_cast<std::uint16_t>(kSptdHeaderSize));
    block[kSptdCdbLength] = static_cast<std::uint8_t>(request.cdb.size());
    // The room offered for sense data; the system writes back how much it used, which
    // ReadPassThrough reads from the same byte.
    block[kSptdSenseInfoLength] = static_cast<std::uint8_t>(kSptdSenseRoom);
    block[kSptdDataIn] = request.direction == RkScsiDirection::kIn ? kSptdDataInFlag : kSptdDataOut;
    Put32(block, kSptdDataTransferLength, static_cast<std::uint32_t>(data.size()));
    Put32(block, kSptdTimeOutValue, request.timeoutSec);
    // Without data the address is null, as an empty span's pointer need not be.
    const auto pointer = reinterpret_cast<std::uintptr_t>(data.empty() ? nullptr : data.data());
    for (std::size_t i = 0; i < sizeof(pointer); ++i) {
        block[kSptdDataBuffer + i] = static_cast<std::uint8_t>(pointer >> (8 * i));
    }
    Put32(block, kSptdSenseInfoOffset, static_cast<std::uint32_t>(kSptdSenseOffset));
    std::copy(request.cdb.begin(), request.cdb.end(),
              block.begin() + static_cast<std::ptrdiff_t>(kSptdCdb));
    Put32(block, kSptdTotalSizeOffset, static_cast<std::uint32_t>(kSptdBlockSize));
    return block;
}

RkScsiResult ReadPassThrough(std::span<const std::uint8_t> block, std::uint32_t callError,
                             std::uint32_t requestedLength) {
    RkScsiResult result;
    if (callError != 0) {
        result.systemError = FromWinError(callError);
        return result;
    }
    if (block.size() < kSptdBlockSize) {
        result.systemError = kSysErrIo;
        return result;
    }
    result.scsiStatus = block[kSptdScsiStatus];
    // The header field now holds the count moved. Should it say 600 for a request of 512, 512 is
    // reported.
    result.bytesTransferred = std::min(Get32(block, kSptdDataTransferLength), requestedLength);
    // Sense bytes are read for a non-zero status; with status 0 the sense fields stay as
    // RkScsiResult starts them.
    if (result.scsiStatus != 0) {
        const std::size_t senseLength =
            std::min<std::size_t>(block[kSptdSenseInfoLength], kSptdSenseRoom);
        result.senseLength = static_cast<std::uint8_t>(
            KeptSense(block.data() + kSptdSenseOffset, senseLength, result.sense));
    }
    return result;
}

CRkAlignedBuffer::CRkAlignedBuffer(std::size_t size, std::size_t alignment)
    : m_storage(size + alignment), m_size(size) {
    const auto base = reinterpret_cast<std::uintptr_t>(m_storage.data());
    // Rounds up to the next boundary: base 0x1003 with alignment 16 gives 0x1010, 13 bytes in. The
    // shift is at most alignment - 1, which the extra storage covers.
    const std::uintptr_t aligned = (base + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
    m_data = m_storage.data() + (aligned - base);
}

}  // namespace rk::winhost
