// The volume label: 11 bytes, padded with spaces, written both into the root directory's
// volume-label entry and into the boot sector's label field. Checkers and hosts compare the two
// and take a name padded with zero bytes, or a label only in the directory, as damage.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "framework/byte_array.h"

namespace rk {

inline constexpr std::uint32_t kVolumeLabelLength = 11;
inline constexpr std::uint8_t kVolumeLabelAttribute = 0x08;

using VolumeLabel = std::array<std::uint8_t, kVolumeLabelLength>;

// The label's 11 bytes, padded with spaces. Refuses (RKERR_INVALID_REQUEST) a label that is empty,
// longer than 11 bytes, starts with a space, or holds a byte a short name may not hold (control
// bytes, lower-case letters, " * + , . / : ; < = > ? [ \ ] |", 0x7F and above).
RkResult MakeVolumeLabel(std::span<const std::uint8_t> label, VolumeLabel* out);

// Writes the volume-label directory entry (name, attribute 0x08, every other field zero) into
// the first 32 bytes of `sector`.
RkResult FillVolumeLabelEntry(CRkByteArray& sector, const VolumeLabel& label);

}  // namespace rk
