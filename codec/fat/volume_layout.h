// Where the formatter puts each part of a data drive's layout, in physical sectors of the drive:
// MBR; zero sectors up to the partition; boot sector; for FAT32 the rest of the reserved area
// (FSInfo, third boot sector, backup copies, zero sectors); both FATs; the root directory. The
// file area after it is not written.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "codec/fat/sdisk.h"
#include "codec/fat/volume_label.h"

namespace rk {

struct LayoutArea {
    std::string_view name;
    std::uint64_t firstSector = 0;
    std::uint64_t sectorCount = 0;
    // The area's first sector (sector-size bytes), or empty when the whole area is zero. Every
    // sector after the first is zero.
    std::vector<std::uint8_t> firstSectorBytes;
};

// The areas of `disk`'s layout in the order they are written, with `label` in the boot sector and
// the root directory. RKERR_INVALID_REQUEST when the disk failed its construction.
RkResult BuildVolumeLayout(CRkSDisk& disk, const VolumeLabel& label, std::vector<LayoutArea>* out);

// The first sector after the last area: everything from there on is left as it was.
std::uint64_t LayoutEnd(const std::vector<LayoutArea>& areas);

}  // namespace rk
