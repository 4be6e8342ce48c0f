/*
 * Folds a byte stream into eight 64-bit lanes and then folds those, seeded with the total length,
 * into one number. Bytes short of a 64-byte block wait in the tail for later calls, so the result
 * depends on the bytes and their order, not on how the calls divide them. Value() works on a copy.
 */
#include "firmware/fingerprint.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace rk {
namespace {

constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;

std::uint64_t Mix(std::uint64_t lane, std::uint64_t word) {
    return std::rotl((lane ^ word) * kMultiplier, 29);
}

}  // namespace

void CRkFingerprint::Block(const std::uint8_t* block) {
    for (std::size_t i = 0; i < kLanes; ++i) {
        std::uint64_t word = 0;
        // Copied rather than cast, since the block may start at any address.
        std::memcpy(&word, block + 8 * i, sizeof word);
        m_lanes[i] = Mix(m_lanes[i], word);
    }
}

void CRkFingerprint::Add(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return;  // an empty payload may come without storage: memcpy must not see its null
    }
    m_total += bytes.size();
    if (m_tailSize > 0) {
        // With 60 bytes waiting and 10 added, 4 complete the block and 6 end up as the new tail.
        const std::size_t take = std::min(bytes.size(), kBlock - m_tailSize);
        std::memcpy(m_tail.data() + m_tailSize, bytes.data(), take);
        m_tailSize += take;
        bytes = bytes.subspan(take);
        if (m_tailSize < kBlock) {
            return;
        }
        Block(m_tail.data());
        m_tailSize = 0;
    }
    while (bytes.size() >= kBlock) {
        Block(bytes.data());
        bytes = bytes.subspan(kBlock);
    }
    std::memcpy(m_tail.data(), bytes.data(), bytes.size());
    m_tailSize = bytes.size();
}

std::uint64_t CRkFingerprint::Value() const {
    // The unfinished block padded with zeros; the length tells "ab" from "ab\0".
    CRkFingerprint last = *this;
    if (last.m_tailSize > 0) {
        std::memset(last.m_tail.data() + last.m_tailSize, 0, kBlock - last.m_tailSize);
        last.Block(last.m_tail.data());
    }
    std::uint64_t value = m_total;
    for (const std::uint64_t lane : last.m_lanes) {
        value = Mix(value, lane);
    }
    return value;
}

}  // namespace rk
