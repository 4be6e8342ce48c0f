// Writes a layout into a sparse image file of the whole drive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/fat/volume_layout.h"

namespace rkmkfat {

// Creates (or empties) `path` as a file of totalSectors × sectorSize bytes and writes the first
// sector of every area that has one; everything else is left as a hole, which reads as zero.
// Refuses anything but a regular file. Returns an empty string, or what went wrong.
std::string WriteImage(const std::string& path, std::uint64_t totalSectors,
                       std::uint32_t sectorSize, const std::vector<rk::LayoutArea>& areas);

}  // namespace rkmkfat
