// Cylinder/head/sector geometry of a data drive. The CHS form of a sector number under it is the
// partition table's (codec/partition_table.h).
#pragma once

#include <cstdint>
#include <optional>

#include "framework/result.h"

struct ChsGeometry {
    std::uint64_t totalSectors = 0;  // sectors of the whole drive
    std::uint16_t heads = 0;         // 1 to 256
    std::uint8_t sectorsPerTrack = 0;
    std::uint16_t cylinders = 0;      // 1 to 1024
    std::uint64_t usableSectors = 0;  // sectors the layout spans (see ComputeChsGeometry)
};

namespace rk {

// Drives of this many sectors or more get the conventional large-disk translation
// (1024 cylinders × 256 heads × 63 sectors per track is the most the search can describe).
inline constexpr std::uint64_t kLargeDriveSectors = 0xFC0000;  // 16,515,072
inline constexpr std::uint16_t kLargeDriveHeads = 255;
inline constexpr std::uint8_t kLargeDriveSectorsPerTrack = 63;

struct ChsTriple {
    std::uint32_t cylinders = 0;
    std::uint32_t heads = 0;
    std::uint32_t sectors = 0;
    friend bool operator==(const ChsTriple&, const ChsTriple&) = default;
};

// The geometry of a drive of `totalSectors` sectors.
//
// Below kLargeDriveSectors: the triple (C, H, S), C ≤ 1024, H ≤ 256, S ≤ 63, whose product equals
// the drive or falls short of it by the least, an even S preferred; ties go to the triple met
// first in the order (C, H, S). usableSectors = C × H × S.
//
// From kLargeDriveSectors on: 255 heads, 63 sectors per track, min(1024, T / (255 × 63))
// cylinders; the partition spans the rest of the drive, so usableSectors = T.
//
// Fails with RKERR_INVALID_GEOMETRY for a drive of 0 or 1 sectors.
RkResult ComputeChsGeometry(std::uint64_t totalSectors, ChsGeometry* out);

// One pass of the search: the exact triple with an acceptable S met first, or else the first
// predecessor triple with an acceptable S and the least shortfall; nothing when the pass finds
// nothing. A pass accepts only even S, or any S. `totalSectors` must be 2 or more and below
// kLargeDriveSectors.
std::optional<ChsTriple> SearchChsPass(std::uint32_t totalSectors, bool evenOnly);

}  // namespace rk
