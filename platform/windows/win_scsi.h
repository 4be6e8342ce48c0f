// One SCSI command as the system's direct pass-through takes it (IOCTL_SCSI_PASS_THROUGH_DIRECT).
//
// The block: the system's SCSI_PASS_THROUGH_DIRECT header as this 64-bit program lays it out
// (56 bytes: the data buffer is a pointer, so the fields after it sit 8 bytes further on than
// in a 32-bit program's 44-byte header), then the program's own tail: the block's total size
// (4 bytes), 4 reserved bytes and the 18-byte sense area the header's SenseInfoOffset names.
// The data travels in a buffer of its own the header points at, aligned for the adapter, so the
// system moves it without copying. A 32-bit header in a 64-bit process is refused by the
// system, so the 44-byte layout cannot be used from this build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/host.h"

namespace rk::winhost {

inline constexpr std::uint32_t kIoctlScsiPassThroughDirect = 0x0004D014;

inline constexpr std::size_t kSptdHeaderSize = 56;
inline constexpr std::size_t kSptdTotalSizeOffset = 56;
inline constexpr std::size_t kSptdSenseOffset = 64;
inline constexpr std::size_t kSptdSenseRoom = 18;
inline constexpr std::size_t kSptdBlockSize = 88;  // the tail, rounded up to 8 bytes

// Header field offsets (the system's structure on this target).
inline constexpr std::size_t kSptdLength = 0;
inline constexpr std::size_t kSptdScsiStatus = 2;
inline constexpr std::size_t kSptdCdbLength = 6;
inline constexpr std::size_t kSptdSenseInfoLength = 7;
inline constexpr std::size_t kSptdDataIn = 8;
inline constexpr std::size_t kSptdDataTransferLength = 12;
inline constexpr std::size_t kSptdTimeOutValue = 16;
inline constexpr std::size_t kSptdDataBuffer = 24;
inline constexpr std::size_t kSptdSenseInfoOffset = 32;
inline constexpr std::size_t kSptdCdb = 36;

// The direction byte: 0 data to the device, 1 data to the host (a command without data goes
// as one writing nothing).
inline constexpr std::uint8_t kSptdDataOut = 0;
inline constexpr std::uint8_t kSptdDataInFlag = 1;

// Refused requests: a CDB of no or more than 16 bytes, a data span that does not match the
// direction, or more data than the system's 32-bit length.
bool IsValidScsiRequest(const RkScsiRequest& request);

// The block for `request`, with `data` (the request's transfer length, already holding the
// outgoing bytes) as its data buffer.
std::vector<std::uint8_t> BuildPassThrough(const RkScsiRequest& request,
                                           std::span<std::uint8_t> data);

// The outcome from the block the system handed back and its call's error value. The
// transferred count is the header's (never more than was asked); sense bytes count only as far
// as the sense area reaches, in the fixed format.
RkScsiResult ReadPassThrough(std::span<const std::uint8_t> block, std::uint32_t callError,
                             std::uint32_t requestedLength);

// A buffer whose usable part starts on an `alignment` boundary (a power of two).
class CRkAlignedBuffer {
public:
    CRkAlignedBuffer(std::size_t size, std::size_t alignment);
    std::span<std::uint8_t> Bytes() { return {m_data, m_size}; }

private:
    std::vector<std::uint8_t> m_storage;
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

}  // namespace rk::winhost
