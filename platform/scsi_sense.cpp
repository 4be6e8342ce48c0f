#include "platform/scsi_sense.h"

#include <algorithm>

namespace rk {

bool NormalizeSense(const std::uint8_t* sense, std::size_t length,
                    std::array<std::uint8_t, 18>& fixed) {
    fixed.fill(0);
    if (length < 1) {
        return false;
    }
    const std::uint8_t code = sense[0] & 0x7F;
    if (code == 0x70 || code == 0x71) {
        std::copy_n(sense, std::min<std::size_t>(length, fixed.size()), fixed.begin());
        return true;
    }
    if ((code == 0x72 || code == 0x73) && length >= 4) {
        fixed[0] = code == 0x72 ? 0x70 : 0x71;
        fixed[2] = sense[1] & 0x0F;
        fixed[7] = 10;  // additional length of the fixed format
        fixed[12] = sense[2];
        fixed[13] = sense[3];
        return true;
    }
    return false;
}

std::size_t KeptSense(const std::uint8_t* sense, std::size_t length,
                      std::array<std::uint8_t, 18>& kept) {
    if (NormalizeSense(sense, length, kept)) {
        const std::uint8_t code = sense[0] & 0x7F;
        return code == 0x72 || code == 0x73 ? kept.size() : std::min(length, kept.size());
    }
    // Neither format: the bytes as they came, so that the details still show what the device
    // answered (a text is made of them, never of nothing).
    const std::size_t n = std::min(length, kept.size());
    std::copy_n(sense, n, kept.begin());
    return n;
}

}  // namespace rk
