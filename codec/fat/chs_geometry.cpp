#include "codec/fat/chs_geometry.h"

#include <algorithm>

namespace rk {

namespace {

constexpr std::uint32_t kMaxCylinders = 1024;
constexpr std::uint32_t kMaxHeads = 256;
constexpr std::uint32_t kMaxSectors = 63;

bool Acceptable(std::uint32_t sectors, bool evenOnly) {
    return !evenOnly || sectors % 2 == 0;
}

}  // namespace

// The defined search visits every triple in the order (C, H, S) and, at each triple whose product
// reaches T, either stops (exact product, acceptable S) or weighs the triple's predecessor in that
// order. This does the same work per (C, H) pair in constant time:
// - the only S that can give an exact product is T / (C·H);
// - a predecessor that crosses a head or cylinder boundary, (C, H−1, 63) or (C−1, 256, 63), never
//   qualifies: its product is at least 62 times its successor's, so it exceeds T whenever the
//   successor reaches T. Only (C, H, s) with s ≤ 62 and C·H·s ≤ T ≤ C·H·(s+1) remain, that is
//   s = ⌊T / (C·H)⌋, and also s − 1 when C·H divides T;
// - predecessors are met in the same order as their successors, so keeping the first least
//   shortfall in (C, H, s) order keeps the same candidate.
// Pairs with C·H·63 < T cannot give either, and pairs with C·H > T neither.
std::optional<ChsTriple> SearchChsPass(std::uint32_t totalSectors, bool evenOnly) {
    if (totalSectors < 2 || totalSectors >= kLargeDriveSectors) {
        return std::nullopt;
    }
    // T is below 2^24 and C·H at most 2^18: 32-bit arithmetic suffices.
    const std::uint32_t t = totalSectors;
    std::optional<ChsTriple> best;
    std::uint32_t bestShortfall = 0x7FFFFFFF;
    for (std::uint32_t c = 1; c <= kMaxCylinders && c <= t; ++c) {
        // Smallest H with C·H·63 ≥ T, where ⌊T / (C·H)⌋ is at most 63. As H grows, that quotient
        // only falls, by 63 steps at most over the whole row: it is followed down by
        // multiplication rather than found by a division per pair.
        const std::uint32_t firstHead = std::max<std::uint32_t>(1, (t + 63 * c - 1) / (63 * c));
        std::uint32_t q = kMaxSectors;
        for (std::uint32_t h = firstHead; h <= kMaxHeads && c * h <= t; ++h) {
            const std::uint32_t ch = c * h;
            while (ch * q > t) {
                --q;
            }
            const bool divides = q * ch == t;
            if (divides && Acceptable(q, evenOnly)) {
                return ChsTriple{c, h, q};
            }
            const auto weigh = [&](std::uint32_t s) {
                if (s < 1 || s > kMaxSectors - 1 || !Acceptable(s, evenOnly)) {
                    return;
                }
                const std::uint32_t shortfall = t - ch * s;
                if (shortfall < bestShortfall) {
                    bestShortfall = shortfall;
                    best = ChsTriple{c, h, s};
                }
            };
            if (divides) {
                weigh(q - 1);
            }
            weigh(q);
        }
    }
    return best;
}

RkResult ComputeChsGeometry(std::uint64_t totalSectors, ChsGeometry* out) {
    if (out == nullptr) {
        return RKERR_INVALID_REQUEST;
    }
    if (totalSectors <= 1) {
        return RKERR_INVALID_GEOMETRY;
    }
    ChsGeometry g;
    g.totalSectors = totalSectors;
    if (totalSectors >= kLargeDriveSectors) {
        g.heads = kLargeDriveHeads;
        g.sectorsPerTrack = kLargeDriveSectorsPerTrack;
        g.cylinders = static_cast<std::uint16_t>(std::min<std::uint64_t>(
            kMaxCylinders,
            totalSectors / (std::uint64_t{kLargeDriveHeads} * kLargeDriveSectorsPerTrack)));
        g.usableSectors = totalSectors;
        *out = g;
        return RKERR_SUCCESS;
    }
    const auto t = static_cast<std::uint32_t>(totalSectors);
    std::optional<ChsTriple> found = SearchChsPass(t, true);
    if (!found) {
        found = SearchChsPass(t, false);
    }
    if (!found) {
        // Unreachable for T ≥ 2: (1, 1, 1) always falls short of T.
        return RKERR_INVALID_GEOMETRY;
    }
    g.cylinders = static_cast<std::uint16_t>(found->cylinders);
    g.heads = static_cast<std::uint16_t>(found->heads);
    g.sectorsPerTrack = static_cast<std::uint8_t>(found->sectors);
    g.usableSectors = std::uint64_t{found->cylinders} * found->heads * found->sectors;
    *out = g;
    return RKERR_SUCCESS;
}

}  // namespace rk
