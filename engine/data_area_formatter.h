// What the update run asks of the data-area formatter. The formatter needs the engine's drives
// and transport, so it lives in a layer above the engine; the program hands one to the engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/device_mode.h"
#include "framework/result.h"

class CRkMscMedia;

class IRkDataAreaFormatter {
public:
    virtual ~IRkDataAreaFormatter() = default;
    // Erases and formats every data drive of `media` that the host shows; the first failure is
    // the result. `mode` tells which form the player is in (it decides how the host finds the
    // drives).
    virtual RkResult FormatDataDrives(CRkMscMedia& media, RkDeviceMode mode) = 0;
    // Writes the disk image file at `imagePath` onto data drive `driveIndex`, whole, verified.
    // Whether a data drive of `media` with `sectors` sectors of `sectorSize` bytes takes the file
    // system the format would write; RKERR_DATA_AREA_TOO_SMALL (or the layout's own code) with the
    // reason in `why` when not. Asked before anything is erased.
    virtual RkResult CheckDataDrive(const CRkMscMedia& /*media*/, std::uint64_t /*sectors*/,
                                    std::uint32_t /*sectorSize*/, std::string* /*why*/) const {
        return RKERR_SUCCESS;
    }
    virtual RkResult WriteImage(CRkMscMedia& media, RkDeviceMode mode, std::uint16_t driveIndex,
                                std::string_view imagePath) = 0;
};
