// Sense data as the program reads it: the fixed format (key in byte 2, ASC and ASCQ in bytes 12
// and 13), whichever format the device or the system's pass-through handed back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rk {

// Fixed-format sense from fixed or descriptor sense; false when the bytes are neither.
bool NormalizeSense(const std::uint8_t* sense, std::size_t length,
                    std::array<std::uint8_t, 18>& fixed);
// The sense bytes a refusal keeps (how many go to `kept`): fixed or descriptor sense as fixed
// sense, bytes of neither format as they came (at most 18).
std::size_t KeptSense(const std::uint8_t* sense, std::size_t length,
                      std::array<std::uint8_t, 18>& kept);

}  // namespace rk
