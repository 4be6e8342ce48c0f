// Helpers for comparing and building byte arrays in the protocol tests.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/byte_array.h"

using Bytes = std::vector<std::uint8_t>;

inline Bytes ToVector(const CRkByteArray& a) {
    return Bytes(a.Bytes().begin(), a.Bytes().end());
}

inline CRkByteArray ToArray(const Bytes& bytes) {
    CRkByteArray a(static_cast<std::uint32_t>(bytes.size()));
    a.WriteBytes(bytes, 0);
    return a;
}

// A 16-byte vendor CDB: the given leading bytes, the rest zero.
inline Bytes Cdb16(Bytes lead) {
    lead.resize(16, 0);
    return lead;
}
