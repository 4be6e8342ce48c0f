// Reading a fuzzer's input as a stream of small values; past the end every read gives 0, so a
// target never has to check the length itself.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

class CRkFuzzInput {
public:
    explicit CRkFuzzInput(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    bool Empty() const { return m_at >= m_bytes.size(); }
    std::uint8_t Byte() { return Empty() ? 0 : m_bytes[m_at++]; }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | Byte() << 8); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(U16()) | std::uint32_t{U16()} << 16; }
    // Up to `max` bytes, fewer at the end of the input.
    std::vector<std::uint8_t> Bytes(std::size_t max) {
        const std::size_t n = std::min(max, m_bytes.size() - std::min(m_at, m_bytes.size()));
        std::vector<std::uint8_t> out(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_at),
                                      m_bytes.begin() + static_cast<std::ptrdiff_t>(m_at + n));
        m_at += n;
        return out;
    }
    std::span<const std::uint8_t> Rest() {
        const auto rest = m_bytes.subspan(std::min(m_at, m_bytes.size()));
        m_at = m_bytes.size();
        return rest;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_at = 0;
};

// A fuzzer's own check: a broken promise of the code under test ends the run as a finding.
inline void RkFuzzCheck(bool condition) {
    if (!condition) {
        std::abort();
    }
}
