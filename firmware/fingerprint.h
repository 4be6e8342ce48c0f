// A quick fingerprint of a run of bytes fed in pieces of any size, to tell whether a file still
// holds the bytes read from it before. Eight lanes take one 64-bit word each in turn; a lane is
// mixed by exclusive-or, an odd multiplier and a rotation, each a bijection, so one changed word
// always changes the result and several changes cancel out only by chance. It is no defence
// against someone who chooses the bytes to collide.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace rk {

class CRkFingerprint {
public:
    void Add(std::span<const std::uint8_t> bytes);
    // The fingerprint of everything added so far (more may be added afterwards).
    std::uint64_t Value() const;

private:
    static constexpr std::size_t kLanes = 8;
    static constexpr std::size_t kBlock = kLanes * 8;
    void Block(const std::uint8_t* block);

    std::array<std::uint64_t, kLanes> m_lanes{1, 2, 3, 4, 5, 6, 7, 8};
    std::array<std::uint8_t, kBlock> m_tail{};
    std::size_t m_tailSize = 0;
    std::uint64_t m_total = 0;
};

}  // namespace rk
