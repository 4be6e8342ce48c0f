// The byte buffer of every command block, response, image chunk and sector: fixed count,
// big-endian field readers and writers that refuse any field not wholly inside the array.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "framework/array.h"

class CRkByteArray : public CRkArray<std::uint8_t> {
public:
    explicit CRkByteArray(std::uint32_t count, std::string_view objName = "CRkByteArray")
        : CRkArray(count, objName) {}
    // Storage not cleared first (see RkForOverwrite): for a buffer that is filled at once.
    CRkByteArray(std::uint32_t count, RkForOverwrite tag, std::string_view objName = "CRkByteArray")
        : CRkArray(count, objName, tag) {}

    RkResult ReadUInt16BE(std::uint16_t* out, std::uint32_t offset) const;
    RkResult ReadUInt32BE(std::uint32_t* out, std::uint32_t offset) const;
    RkResult ReadUInt32LE(std::uint32_t* out, std::uint32_t offset) const;
    RkResult ReadUInt64BE(std::uint64_t* out, std::uint32_t offset) const;
    RkResult ReadBool(bool* out, std::uint32_t offset) const;
    RkResult ReadBytes(std::span<std::uint8_t> destination, std::uint32_t offset) const;

    RkResult WriteUInt16BE(std::uint16_t value, std::uint32_t offset);
    RkResult WriteUInt32BE(std::uint32_t value, std::uint32_t offset);
    RkResult WriteUInt64BE(std::uint64_t value, std::uint32_t offset);
    RkResult WriteBytes(std::span<const std::uint8_t> source, std::uint32_t offset);

    // Copies the whole array into `destination` from `offset` on.
    RkResult CopyTo(CRkByteArray& destination, std::uint32_t offset) const;

    bool IsEqual(const CRkByteArray& other) const;
    bool IsNotEqual(const CRkByteArray& other) const { return !IsEqual(other); }

    // "0x0, 0xab": every byte as lower-case hex without leading zeros, ", " between them.
    std::string ToHexString() const;

    std::span<std::uint8_t> Bytes() { return {Data(), GetCount()}; }
    std::span<const std::uint8_t> Bytes() const { return {Data(), GetCount()}; }

    // True when `width` bytes from `offset` lie wholly inside the array.
    bool Fits(std::uint32_t offset, std::uint64_t width) const {
        return std::uint64_t{offset} + width <= GetCount();
    }

private:
    RkResult ReadBE(std::uint64_t* out, std::uint32_t offset, unsigned width) const;
    RkResult WriteBE(std::uint64_t value, std::uint32_t offset, unsigned width);
};

// Copies `count` bytes between two arrays. Refuses with RKERR_INVALID_REQUEST, copying
// nothing, when either run does not lie wholly inside its array. The runs may overlap.
RkResult CopyBytes(const CRkByteArray& source, std::uint32_t sourceOffset,
                   CRkByteArray& destination, std::uint32_t destinationOffset, std::uint32_t count);
