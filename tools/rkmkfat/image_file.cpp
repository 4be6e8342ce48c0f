/*
 * Writes an image in three passes over the same path: empty it, extend it to the full size, then
 * reopen it and write each area's first sector at its offset. The first failure ends the work with
 * a text and leaves the file as it is at that point.
 */
#include "tools/rkmkfat/image_file.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace rkmkfat {

std::string WriteImage(const std::string& path, std::uint64_t totalSectors,
                       std::uint32_t sectorSize, const std::vector<rk::LayoutArea>& areas) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // A path that does not exist yet passes; a directory or a device node is refused before
    // anything is truncated.
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        return "not a regular file";
    }
    {
        std::ofstream create(path, std::ios::binary | std::ios::trunc);
        if (!create) {
            return "cannot create the file";
        }
    }
    // Growing the file from zero length is what makes it all hole; without the truncation, old
    // contents would remain between the areas.
    fs::resize_file(path, totalSectors * sectorSize, ec);
    if (ec) {
        return "cannot size the file: " + ec.message();
    }
    // Opened for reading too, because out alone would truncate the file again.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!file) {
        return "cannot open the file for writing";
    }
    for (const rk::LayoutArea& area : areas) {
        if (area.firstSectorBytes.empty()) {
            continue;
        }
        // With 512-byte sectors, sector 2048 starts at byte 1048576.
        file.seekp(static_cast<std::streamoff>(area.firstSector * sectorSize));
        file.write(reinterpret_cast<const char*>(area.firstSectorBytes.data()),
                   static_cast<std::streamsize>(area.firstSectorBytes.size()));
        if (!file) {
            return "cannot write the " + std::string(area.name);
        }
    }
    // Buffered bytes may reach the disk only here, so a full disk can first show up at close.
    file.close();
    if (file.fail()) {
        return "cannot finish writing the file";
    }
    return {};
}

}  // namespace rkmkfat
