/*
 * Turns raw label bytes into a fixed, space-padded name and wraps such a name in a directory
 * entry. Only the first step checks characters; the second copies whatever it is given.
 */
#include "codec/fat/volume_label.h"

#include <algorithm>
#include <string_view>

namespace rk {

namespace {

constexpr std::uint32_t kDirectoryEntrySize = 32;
constexpr std::uint32_t kAttributeOffset = 11;

bool AllowedInShortName(std::uint8_t b) {
    constexpr std::string_view kForbidden = "\"*+,./:;<=>?[\\]|";
    if (b < 0x20 || b >= 0x7F || (b >= 'a' && b <= 'z')) {
        return false;
    }
    return kForbidden.find(static_cast<char>(b)) == std::string_view::npos;
}

}  // namespace

RkResult MakeVolumeLabel(std::span<const std::uint8_t> label, VolumeLabel* out) {
    // The empty test must come before label[0], which would otherwise read past an empty span.
    if (out == nullptr || label.empty() || label.size() > kVolumeLabelLength || label[0] == ' ' ||
        !std::all_of(label.begin(), label.end(), AllowedInShortName)) {
        return RKERR_INVALID_REQUEST;
    }
    // Padding goes in first, so a four-byte label keeps seven trailing spaces.
    out->fill(' ');
    std::copy(label.begin(), label.end(), out->begin());
    return RKERR_SUCCESS;
}

RkResult FillVolumeLabelEntry(CRkByteArray& sector, const VolumeLabel& label) {
    if (!sector.Fits(0, kDirectoryEntrySize)) {
        return RKERR_INVALID_REQUEST;
    }
    std::array<std::uint8_t, kDirectoryEntrySize> entry{};
    std::copy(label.begin(), label.end(), entry.begin());
    entry[kAttributeOffset] = kVolumeLabelAttribute;
    return sector.WriteBytes(entry, 0);
}

}  // namespace rk
