// The data-area formatter the update run is handed: erases and formats every data drive of the
// player the host shows, or writes a whole-drive image file onto one of them.
//
// Both refuse to start while more than one player (more than one device whose volumes answer
// with the player's identity) is attached: the drive search tells players apart by their
// identity alone, so with two of them the drive it finds may be the other player's, whose files
// would be lost. Nothing is erased or written then.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/data_area_formatter.h"

class CRkDataAreaFormatter final : public IRkDataAreaFormatter {
public:
    // Each data drive i whose tag is 0x0A + 16 i is erased on the player, then formatted with the
    // product's label. A failed format does not stop the loop; the result is the first failure.
    // The last volume handled stays open and locked for the caller.
    RkResult FormatDataDrives(CRkMscMedia& media, RkDeviceMode mode) override;
    RkResult WriteImage(CRkMscMedia& media, RkDeviceMode mode, std::uint16_t driveIndex,
                        std::string_view imagePath) override;
    // The layout's own verdict: the sizing the format uses, for the configured file system.
    RkResult CheckDataDrive(const CRkMscMedia& media, std::uint64_t sectors,
                            std::uint32_t sectorSize, std::string* why) const override;
};
