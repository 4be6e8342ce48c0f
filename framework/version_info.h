// A three-part firmware version (major.minor.revision), from plain numbers or BCD words.
#pragma once

#include <cstdint>
#include <string>

#include "framework/base.h"
#include "framework/ptr_array.h"

class CRkVersionInfo : public CRkBase {
public:
    CRkVersionInfo() : CRkBase("CRkVersionInfo") {}
    CRkVersionInfo(std::uint16_t major, std::uint16_t minor, std::uint16_t revision)
        : CRkBase("CRkVersionInfo"), m_major(major), m_minor(minor), m_revision(revision) {}

    std::uint16_t GetMajor() const { return m_major; }
    std::uint16_t GetMinor() const { return m_minor; }
    std::uint16_t GetRevision() const { return m_revision; }

    // Each stores the low 16 bits of `value`, decoded as four BCD digits first when `bcd`.
    void SetMajor(std::uint32_t value, bool bcd) { m_major = Convert(value, bcd); }
    void SetMinor(std::uint32_t value, bool bcd) { m_minor = Convert(value, bcd); }
    void SetRevision(std::uint32_t value, bool bcd) { m_revision = Convert(value, bcd); }

    bool IsBound() const { return m_bound != 0; }
    void SetBound(bool bound) { m_bound = bound ? 1 : 0; }

    // Strictly greater: major, then minor, then revision.
    bool IsNewerThan(const CRkVersionInfo& other) const;
    bool operator==(const CRkVersionInfo& other) const {
        return m_major == other.m_major && m_minor == other.m_minor &&
               m_revision == other.m_revision;
    }

    std::string ToString() const;       // "001.002.003"
    std::string ToShortString() const;  // "1.02"

    // Decodes a stored 16-bit BCD field: its lower-address byte holds the two most significant
    // digits, so the bytes 01 23 (value 0x2301) give 123. Nibbles above 9 are summed as they are.
    static std::uint16_t DecodeBcd(std::uint16_t value);

private:
    static std::uint16_t Convert(std::uint32_t value, bool bcd) {
        const auto low = static_cast<std::uint16_t>(value & 0xFFFF);
        return bcd ? DecodeBcd(low) : low;
    }

    std::int32_t m_bound = 0;
    std::uint16_t m_major = 0;
    std::uint16_t m_minor = 0;
    std::uint16_t m_revision = 0;
};

using CRkVersionInfoPtrArray = CRkOwningArray<CRkVersionInfo>;
