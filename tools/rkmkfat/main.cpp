// rkmkfat IMAGE --sectors T [--sector-size B] [--fs 0|1|2] [--label TEXT] [--print]
//
// Writes into IMAGE (a sparse file of T sectors) exactly the metadata the player's formatter
// writes onto a data drive of T sectors, and with --print shows the computed layout. IMAGE may be
// left out with --print.
#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "codec/fat/sdisk.h"
#include "codec/fat/volume_label.h"
#include "codec/fat/volume_layout.h"
#include "tools/rkmkfat/image_file.h"

namespace {

// A whole decimal number that fits T, nothing else (no sign, no wrap-around, no trailing text).
template <class T>
bool ParseCount(const std::string& text, T* out) {
    // from_chars skips no white space and reports a value too large for T as an error, so
    // 4294967296 fails for a 32-bit sector size. It also stops quietly at the first character that
    // is no digit: "12x" parses as 12, and only the comparison of ptr with the end of the text
    // turns it down.
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, *out);
    return !text.empty() && ec == std::errc{} && ptr == end;
}

// Reads the figures from the disk object and the areas from the list that main also hands to
// WriteImage, so the printed sectors are the ones written.
void PrintLayout(const CRkSDisk& disk, const std::vector<rk::LayoutArea>& areas) {
    const ChsGeometry& g = disk.GetGeometry();
    std::printf("file system: %s\n", disk.GetFsType() == rk::kFsFat32 ? "FAT32" : "FAT16");
    std::printf("total sectors: %llu\n", static_cast<unsigned long long>(disk.GetTotalSectors()));
    std::printf("sector size: %u\n", disk.GetSectorSize());
    // The geometry fields are widened to unsigned because printf's %u takes exactly that type; the
    // braces refuse to compile if a field ever became wider than unsigned.
    std::printf("geometry: C=%u H=%u S=%u\n", unsigned{g.cylinders}, unsigned{g.heads},
                unsigned{g.sectorsPerTrack});
    std::printf("partition start: %u\n", disk.GetPartitionStart());
    std::printf("partition sectors (P): %u\n", disk.GetPartitionSectors());
    std::printf("partition type: 0x%02X\n", unsigned{disk.GetPartitionType()});
    std::printf("reserved sectors: %u\n", disk.GetReservedSectors());
    std::printf("number of FATs: %u\n", disk.GetNumberOfFats());
    std::printf("FAT size: %u\n", disk.GetFatSize());
    std::printf("sectors per cluster: %u\n", disk.GetSectorsPerCluster());
    std::printf("root directory sectors: %u\n", disk.GetRootDirSectors());
    std::printf("clusters: %u\n", disk.GetClusterCount());
    std::printf("layout (physical sectors):\n");
    for (const rk::LayoutArea& a : areas) {
        // The range is printed with its last sector included, hence the minus 1: an area at sector
        // 0 with one sector shows as 0-0. The name is printed by its length, so it needs no
        // terminating zero.
        std::printf("  %llu-%llu %.*s\n", static_cast<unsigned long long>(a.firstSector),
                    static_cast<unsigned long long>(a.firstSector + a.sectorCount - 1),
                    static_cast<int>(a.name.size()), a.name.data());
    }
    std::printf("metadata end: %llu\n", static_cast<unsigned long long>(rk::LayoutEnd(areas)));
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Writes the FAT layout a player's data drive of the given size gets."};
    // Options are "--name" on every system: a path such as /tmp/x is never read as one.
    app.allow_windows_style_options(false);
    std::string image;
    // Both counts arrive as text so that ParseCount decides what a number is, instead of the
    // option parser's own conversion.
    std::string sectorsText;
    std::string sectorSizeText = "512";
    std::uint16_t fileSystem = 0;
    std::string label = "HALCYRA";
    bool print = false;
    app.add_option("IMAGE", image, "image file to write (a sparse file of the whole drive)");
    app.add_option("--sectors", sectorsText, "sectors of the whole drive")->required();
    app.add_option("--sector-size", sectorSizeText, "bytes per sector")->capture_default_str();
    app.add_option("--fs", fileSystem, "configured file system: 0 automatic, 1 FAT16, 2 FAT32")
        ->check(CLI::Range(0, 2))
        ->capture_default_str();
    app.add_option("--label", label, "volume label, up to 11 characters")->capture_default_str();
    app.add_flag("--print", print, "show the computed layout");
    // Returns from main by itself when the arguments are wrong or help was asked for, so the code
    // below runs only with parsed options.
    CLI11_PARSE(app, argc, argv);
    std::uint64_t sectors = 0;
    std::uint32_t sectorSize = 0;
    // Exit status 2 stands for a wrong command line here and below; status 1 is kept for a layout
    // or an image that could not be made.
    if (!ParseCount(sectorsText, &sectors) || !ParseCount(sectorSizeText, &sectorSize)) {
        std::fprintf(stderr, "rkmkfat: --sectors and --sector-size take a whole number\n");
        return 2;
    }
    if (image.empty() && !print) {
        std::fprintf(stderr, "rkmkfat: give an IMAGE to write, or --print\n");
        return 2;
    }

    // The label is checked before any layout work, and its bytes are passed as they came, without
    // changing the case.
    rk::VolumeLabel volumeLabel{};
    if (rk::MakeVolumeLabel({reinterpret_cast<const std::uint8_t*>(label.data()), label.size()},
                            &volumeLabel) != RKERR_SUCCESS) {
        std::fprintf(stderr,
                     "rkmkfat: the label must have 1 to 11 characters: upper-case letters, "
                     "digits, spaces (not first) or !#$%%&'()-@^_`{}~\n");
        return 2;
    }
    // The constructor computes the layout figures and cannot return a failure, so the error code
    // must be looked at before the object is used by BuildVolumeLayout or PrintLayout.
    CRkSDisk disk(sectors, sectorSize, fileSystem);
    if (disk.GetErrorCode() != RKERR_SUCCESS) {
        std::fprintf(stderr, "rkmkfat: cannot lay out %llu sectors of %u bytes: %.*s (error %d)\n",
                     static_cast<unsigned long long>(sectors), sectorSize,
                     static_cast<int>(disk.GetFailureText().size()), disk.GetFailureText().data(),
                     disk.GetErrorCode());
        return 1;
    }
    std::vector<rk::LayoutArea> areas;
    const RkResult rc = rk::BuildVolumeLayout(disk, volumeLabel, &areas);
    if (rc != RKERR_SUCCESS) {
        std::fprintf(stderr, "rkmkfat: cannot build the layout (error %d)\n", rc);
        return 1;
    }
    // Printing comes before writing, so the layout is still shown when the image then cannot be
    // written. With --print and an IMAGE both happen.
    if (print) {
        PrintLayout(disk, areas);
    }
    if (!image.empty()) {
        // WriteImage empties an existing file, so it is called last: a bad label, size or layout
        // has returned by now and leaves the file as it was. An empty string back means success.
        const std::string failure = rkmkfat::WriteImage(image, sectors, sectorSize, areas);
        if (!failure.empty()) {
            std::fprintf(stderr, "rkmkfat: %s: %s\n", image.c_str(), failure.c_str());
            return 1;
        }
    }
    return 0;
}
