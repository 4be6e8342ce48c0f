/*
 * Moves integers and byte runs in and out of the array, checking the whole field with Fits before
 * touching memory, so a refused call changes neither the array nor the caller's output. The
 * big-endian methods share ReadBE and WriteBE, which work byte by byte and so depend on neither
 * host byte order nor alignment.
 */
#include "framework/byte_array.h"

#include <cstdio>
#include <cstring>

// The width must be at most 8, the size of the accumulator.
RkResult CRkByteArray::ReadBE(std::uint64_t* out, std::uint32_t offset, unsigned width) const {
    if (out == nullptr || !Fits(offset, width)) {
        return RKERR_INVALID_REQUEST;
    }
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        // Earlier bytes move up as later ones arrive: 0x12, 0x34 gives 0x12, then 0x1234.
        value = (value << 8) | m_pData[offset + i];
    }
    *out = value;
    return RKERR_SUCCESS;
}

RkResult CRkByteArray::WriteBE(std::uint64_t value, std::uint32_t offset, unsigned width) {
    if (!Fits(offset, width)) {
        return RKERR_INVALID_REQUEST;
    }
    for (unsigned i = 0; i < width; ++i) {
        // Fills from the last byte backwards: 0x1234 with width 2 puts 0x34 at offset + 1, then
        // 0x12 at offset. Bits above the width are dropped.
        m_pData[offset + width - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return RKERR_SUCCESS;
}

// Reads through a 64-bit local because ReadBE delivers that type; the narrowing loses nothing, as
// only two bytes were read.
RkResult CRkByteArray::ReadUInt16BE(std::uint16_t* out, std::uint32_t offset) const {
    std::uint64_t v = 0;
    const RkResult rc = ReadBE(&v, offset, 2);
    if (rc == RKERR_SUCCESS && out != nullptr) {
        *out = static_cast<std::uint16_t>(v);
    }
    return out == nullptr ? RKERR_INVALID_REQUEST : rc;
}

RkResult CRkByteArray::ReadUInt32BE(std::uint32_t* out, std::uint32_t offset) const {
    std::uint64_t v = 0;
    const RkResult rc = ReadBE(&v, offset, 4);
    if (rc == RKERR_SUCCESS && out != nullptr) {
        *out = static_cast<std::uint32_t>(v);
    }
    return out == nullptr ? RKERR_INVALID_REQUEST : rc;
}

RkResult CRkByteArray::ReadUInt32LE(std::uint32_t* out, std::uint32_t offset) const {
    if (out == nullptr || !Fits(offset, 4)) {
        return RKERR_INVALID_REQUEST;
    }
    std::uint32_t value = 0;
    for (unsigned i = 0; i < 4; ++i) {
        // Widened before the shift, since a byte promoted to a signed int could overflow when
        // moved up by 24. Bytes 0x78, 0x56, 0x34, 0x12 give 0x12345678.
        value |= std::uint32_t{m_pData[offset + i]} << (8 * i);
    }
    *out = value;
    return RKERR_SUCCESS;
}

RkResult CRkByteArray::ReadUInt64BE(std::uint64_t* out, std::uint32_t offset) const {
    return ReadBE(out, offset, 8);
}

RkResult CRkByteArray::ReadBool(bool* out, std::uint32_t offset) const {
    if (out == nullptr || !Fits(offset, 1)) {
        return RKERR_INVALID_REQUEST;
    }
    *out = m_pData[offset] != 0;
    return RKERR_SUCCESS;
}

RkResult CRkByteArray::ReadBytes(std::span<std::uint8_t> destination, std::uint32_t offset) const {
    if (!Fits(offset, destination.size())) {
        return RKERR_INVALID_REQUEST;
    }
    // An empty run passes the check even at offset == GetCount(), and an array of count 0 has a
    // null data pointer, which memcpy must not be given.
    if (!destination.empty()) {
        std::memcpy(destination.data(), m_pData.get() + offset, destination.size());
    }
    return RKERR_SUCCESS;
}

RkResult CRkByteArray::WriteUInt16BE(std::uint16_t value, std::uint32_t offset) {
    return WriteBE(value, offset, 2);
}

RkResult CRkByteArray::WriteUInt32BE(std::uint32_t value, std::uint32_t offset) {
    return WriteBE(value, offset, 4);
}

RkResult CRkByteArray::WriteUInt64BE(std::uint64_t value, std::uint32_t offset) {
    return WriteBE(value, offset, 8);
}

RkResult CRkByteArray::WriteBytes(std::span<const std::uint8_t> source, std::uint32_t offset) {
    if (!Fits(offset, source.size())) {
        return RKERR_INVALID_REQUEST;
    }
    if (!source.empty()) {
        // memmove, because the source span may point into this same array.
        std::memmove(m_pData.get() + offset, source.data(), source.size());
    }
    return RKERR_SUCCESS;
}

// The destination keeps its size, so it must already have room for the whole array from the offset
// on.
RkResult CRkByteArray::CopyTo(CRkByteArray& destination, std::uint32_t offset) const {
    return CopyBytes(*this, 0, destination, offset, GetCount());
}

bool CRkByteArray::IsEqual(const CRkByteArray& other) const {
    // Counts are compared first so that memcmp stays inside both arrays.
    return GetCount() == other.GetCount() &&
           (GetCount() == 0 || std::memcmp(Data(), other.Data(), GetCount()) == 0);
}

std::string CRkByteArray::ToHexString() const {
    std::string text;
    // The longest item, "0xff, ", takes six characters, and with its terminator it still fits the
    // eight-byte buffer.
    text.reserve(std::size_t{GetCount()} * 6);
    char item[8];
    for (std::uint32_t i = 0; i < GetCount(); ++i) {
        std::snprintf(item, sizeof item, i + 1 < GetCount() ? "0x%x, " : "0x%x",
                      unsigned{m_pData[i]});
        text += item;
    }
    return text;
}

RkResult CopyBytes(const CRkByteArray& source, std::uint32_t sourceOffset,
                   CRkByteArray& destination, std::uint32_t destinationOffset,
                   std::uint32_t count) {
    if (!source.Fits(sourceOffset, count) || !destination.Fits(destinationOffset, count)) {
        return RKERR_INVALID_REQUEST;
    }
    if (count != 0) {
        std::memmove(destination.Data() + destinationOffset, source.Data() + sourceOffset, count);
    }
    return RKERR_SUCCESS;
}
