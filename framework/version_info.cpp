/*
 * Compares, prints and decodes three-part version numbers.
 */
#include "framework/version_info.h"

#include <cstdio>
#include <tuple>

bool CRkVersionInfo::IsNewerThan(const CRkVersionInfo& other) const {
    // Compares field by field, major first: 1.10.0 is newer than 1.9.99, and equal versions are
    // not newer.
    return std::tie(m_major, m_minor, m_revision) >
           std::tie(other.m_major, other.m_minor, other.m_revision);
}

std::string CRkVersionInfo::ToString() const {
    char text[32];
    std::snprintf(text, sizeof text, "%03d.%03d.%03d", int{m_major}, int{m_minor}, int{m_revision});
    return text;
}

std::string CRkVersionInfo::ToShortString() const {
    char text[16];
    // Keeps only the last digits: 12 and 345 print as "2.45".
    std::snprintf(text, sizeof text, "%01d.%02d", m_major % 10, m_minor % 100);
    return text;
}

// The low byte holds the leading digits: 0x3412 gives 1000 + 200 + 30 + 4 = 1234.
std::uint16_t CRkVersionInfo::DecodeBcd(std::uint16_t value) {
    const unsigned b0 = value & 0xFFu;
    const unsigned b1 = value >> 8;
    return static_cast<std::uint16_t>(1000 * (b0 >> 4) + 100 * (b0 & 0x0F) + 10 * (b1 >> 4) +
                                      (b1 & 0x0F));
}
