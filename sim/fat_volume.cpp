/*
 * Reads the size and free space of a FAT volume straight from its boot sector and allocation
 * table, and leaves the work on files to the mtools programs. A file operation first turns the
 * caller's path into the "::/..." form, then runs a tool on the image at the volume's byte offset,
 * and last turns exit code and printed text into an errno number. The object holds just the file
 * name and the offset, so a call sees whatever the sectors contain at that moment.
 */
#include "sim/fat_volume.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "sim/external_tool.h"
#include "sim/sector_file.h"

namespace rksim {
namespace {

// ToolError and List match the tools' text, so LC_ALL=C must keep it untranslated. MTOOLSRC points
// away from a user's own configuration, which could change how the tools behave.
const std::vector<std::string> kMtoolsEnv = {"MTOOLS_SKIP_CHECK=1", "MTOOLSRC=/dev/null",
                                             "LC_ALL=C"};

// The first matching phrase decides, case included; a failure with no known phrase becomes EIO.
// Text printed by a successful run is ignored.
int ToolError(const ToolRun& run) {
    // Comes first because the output is then the message about the missing package, which says
    // nothing about the volume.
    if (!run.started) {
        return ENOSYS;
    }
    if (run.exitCode == 0) {
        return 0;
    }
    if (run.output.find("not found") != std::string::npos) {
        return ENOENT;
    }
    if (run.output.find("non DOS media") != std::string::npos ||
        run.output.find("Cannot initialize") != std::string::npos) {
        return EINVAL;
    }
    if (run.output.find("Disk full") != std::string::npos ||
        run.output.find("No free") != std::string::npos) {
        return ENOSPC;
    }
    return EIO;
}

// Strips spaces only, the padding of FAT names and labels; a string of nothing but spaces becomes
// empty.
std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// Little-endian, at most 4 bytes: 00 02 gives 0x0200 = 512. There is no range check, so the caller
// must make sure that at + width stays within b.
std::uint32_t Le(const std::vector<std::uint8_t>& b, std::size_t at, int width) {
    std::uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) {
        v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    }
    return v;
}

}  // namespace

// Rebuilds the path part by part, which drops empty parts and ".": "a//./b" becomes "::/a/b". The
// "/" added to the input flushes the last part. The root comes out as "::/", which the methods
// that change or copy a single item refuse.
std::string MtoolsPath(const std::string& volumePath) {
    std::string path = "::";
    std::string part;
    for (char c : volumePath + "/") {
        if (c == '/' || c == '\\') {
            // Refused, not resolved: even "a/../b", which stays inside the volume, gives the empty
            // result.
            if (part == "..") {
                return {};
            }
            if (!part.empty() && part != ".") {
                path += "/" + part;
            }
            part.clear();
        } else {
            part += c;
        }
    }
    return path == "::" ? "::/" : path;
}

// The mtools notation for a file system that starts at a byte offset within an image file.
std::string FatVolume::Image() const {
    return m_file + "@@" + std::to_string(m_offset);
}

// Returns ENOENT when the file can't be opened, EINVAL when the sectors don't describe a usable
// FAT volume and EIO when the table can't be read. The figures are filled in before the last
// checks, so they count only with a result of 0.
int FatVolume::Query(FatFigures& figures) const {
    SectorFile file;
    std::string error;
    std::ifstream probe(m_file, std::ios::binary | std::ios::ate);
    if (!probe) {
        return ENOENT;
    }
    const auto fileSize = static_cast<std::uint64_t>(probe.tellg());
    probe.close();
    if (!file.Open(m_file, fileSize, false, error) || m_offset + 512 > fileSize) {
        return EINVAL;
    }
    std::vector<std::uint8_t> boot(512);
    if (!file.Read(m_offset, boot) || boot[510] != 0x55 || boot[511] != 0xAA) {
        return EINVAL;
    }
    const std::uint32_t bytesPerSector = Le(boot, 11, 2);
    const std::uint32_t perCluster = boot[13];
    const std::uint32_t reserved = Le(boot, 14, 2);
    const std::uint32_t fats = boot[16];
    const std::uint32_t rootEntries = Le(boot, 17, 2);
    std::uint32_t totalSectors = Le(boot, 19, 2);
    // The 16-bit count is zero when the volume has too many sectors for it; the 32-bit field then
    // holds the number.
    if (totalSectors == 0) {
        totalSectors = Le(boot, 32, 4);
    }
    std::uint32_t fatSize = Le(boot, 22, 2);
    // FAT32 leaves the 16-bit table size at zero and keeps the real one in a 32-bit field.
    const bool fat32 = fatSize == 0;
    if (fat32) {
        fatSize = Le(boot, 36, 4);
    }
    // Besides weeding out sectors that aren't FAT, this keeps zero out of the divisions below.
    if (bytesPerSector < 512 || bytesPerSector > 4096 || (bytesPerSector & (bytesPerSector - 1)) ||
        perCluster == 0 || (perCluster & (perCluster - 1)) || fats == 0 || fats > 4 ||
        fatSize == 0 || reserved == 0) {
        return EINVAL;
    }
    // A root entry takes 32 bytes, rounded up to whole sectors: 512 entries in 512-byte sectors
    // need 32. FAT32 has no fixed root, so 0 entries give 0.
    const std::uint64_t rootSectors =
        (std::uint64_t{rootEntries} * 32 + bytesPerSector - 1) / bytesPerSector;
    const std::uint64_t meta = reserved + std::uint64_t{fats} * fatSize + rootSectors;
    // Without this the unsigned subtraction below would wrap round to a huge cluster count.
    if (meta >= totalSectors) {
        return EINVAL;
    }
    const std::uint64_t clusters = (totalSectors - meta) / perCluster;
    figures.fileSystem = fat32 ? "FAT32" : "FAT";
    figures.label =
        Trim(std::string(boot.begin() + (fat32 ? 71 : 43), boot.begin() + (fat32 ? 82 : 54)));
    figures.bytesPerSector = bytesPerSector;
    figures.sectorsPerCluster = perCluster;
    // This count alone tells FAT12 from FAT16: 4084 clusters mean 12-bit entries, 4085 mean 16-bit
    // ones.
    figures.totalClusters = clusters;
    // Free clusters: FAT entries 2 .. clusters+1 that are zero.
    const unsigned entryBits = fat32 ? 32 : (clusters < 4085 ? 12 : 16);
    const std::uint64_t fatBytes = std::uint64_t{fatSize} * bytesPerSector;
    // Bounds the allocation to 64 MiB and the table to the file before any memory is taken.
    if (fatBytes > (64U << 20) ||
        m_offset + reserved * std::uint64_t{bytesPerSector} + fatBytes > fileSize) {
        return EINVAL;
    }
    std::vector<std::uint8_t> fat(static_cast<std::size_t>(fatBytes));
    if (!file.Read(m_offset + std::uint64_t{reserved} * bytesPerSector, fat)) {
        return EIO;
    }
    std::uint64_t freeCount = 0;
    for (std::uint64_t n = 2; n < clusters + 2; ++n) {
        const std::uint64_t bit = n * entryBits;
        const std::size_t at = static_cast<std::size_t>(bit / 8);
        // Stops unless the whole entry fits: 2 bytes for FAT12 and FAT16, 4 for FAT32. A table too
        // short for the cluster count ends the count early.
        if (at + entryBits / 8 + 1 > fat.size() + (entryBits == 12 ? 0 : 1)) {
            break;
        }
        std::uint32_t value = 0;
        if (entryBits == 12) {
            // Two 12-bit entries share three bytes. Entry 2 starts at byte 3 and takes the low 12
            // bits, entry 3 starts at byte 4 and takes the high 12.
            value = Le(fat, at, 2);
            value = (n & 1) ? (value >> 4) : (value & 0xFFF);
        } else if (entryBits == 16) {
            value = Le(fat, at, 2);
        } else {
            // The top four bits of a FAT32 entry are reserved and don't make a cluster used.
            value = Le(fat, at, 4) & 0x0FFFFFFF;
        }
        if (value == 0) {
            ++freeCount;
        }
    }
    figures.freeClusters = freeCount;
    return 0;
}

// Parses the columns mdir prints. On an error the caller's entries stay as they were.
int FatVolume::List(const std::string& folder, std::vector<FatEntry>& entries) const {
    const std::string path = MtoolsPath(folder);
    if (path.empty()) {
        return EINVAL;
    }
    const ToolRun run = RunTool({"mdir", "-a", "-i", Image(), path}, kMtoolsEnv);
    if (const int error = ToolError(run); error != 0) {
        return error;
    }
    entries.clear();
    std::istringstream lines(run.output);
    std::string line;
    bool inListing = false;
    while (std::getline(lines, line)) {
        if (line.rfind("Directory for", 0) == 0) {
            inListing = true;
            continue;
        }
        // An entry has its short name in columns 0 to 7, a space, the extension in 9 to 11 and the
        // size after that. Totals start with a space and fall out here.
        if (!inListing || line.size() < 13 || line[0] == ' ' || line[8] != ' ') {
            continue;
        }
        std::istringstream rest(line.substr(12));
        std::string sizeText;
        std::string date;
        std::string time;
        if (!(rest >> sizeText >> date >> time)) {
            continue;
        }
        FatEntry entry;
        // The search starts behind the date, so equal digits in the name, size or date aren't
        // taken for the time. What follows the time is two spaces and the long name, if there is
        // one.
        const auto timeEnd =
            line.find(time, 12 + line.substr(12).find(date) + date.size()) + time.size();
        const std::string tail = timeEnd < line.size() ? line.substr(timeEnd) : "";
        if (tail.size() > 2 && tail.rfind("  ", 0) == 0) {
            entry.name = tail.substr(2);
        } else {
            const std::string base = Trim(line.substr(0, 8));
            const std::string ext = Trim(line.substr(9, 3));
            entry.name = ext.empty() ? base : base + "." + ext;
        }
        if (entry.name == "." || entry.name == "..") {
            continue;
        }
        entry.isDirectory = sizeText == "<DIR>";
        if (!entry.isDirectory) {
            entry.size = std::strtoull(sizeText.c_str(), nullptr, 10);
        }
        entries.push_back(std::move(entry));
    }
    return 0;
}

// The -n option overwrites an existing host file without a question that nobody would answer.
int FatVolume::CopyOut(const std::string& volumePath, const std::string& hostPath) const {
    const std::string path = MtoolsPath(volumePath);
    if (path.empty() || path == "::/") {
        return EINVAL;
    }
    return ToolError(RunTool({"mcopy", "-n", "-i", Image(), path, hostPath}, kMtoolsEnv));
}

int FatVolume::CopyIn(const std::string& hostPath, const std::string& volumePath) const {
    const std::string path = MtoolsPath(volumePath);
    if (path.empty() || path == "::/") {
        return EINVAL;
    }
    // Checked here so that a missing host file gives ENOENT whatever words the tool would use.
    std::ifstream source(hostPath, std::ios::binary);
    if (!source) {
        return ENOENT;
    }
    return ToolError(RunTool({"mcopy", "-o", "-i", Image(), hostPath, path}, kMtoolsEnv));
}

int FatVolume::MakeDirectory(const std::string& volumePath) const {
    const std::string path = MtoolsPath(volumePath);
    if (path.empty() || path == "::/") {
        return EINVAL;
    }
    const ToolRun run = RunTool({"mmd", "-i", Image(), path}, kMtoolsEnv);
    // Must precede ToolError, which doesn't know this phrase and would answer EIO.
    if (run.exitCode != 0 && run.output.find("already exists") != std::string::npos) {
        return EEXIST;
    }
    return ToolError(run);
}

int FatVolume::Delete(const std::string& volumePath) const {
    const std::string path = MtoolsPath(volumePath);
    if (path.empty() || path == "::/") {
        return EINVAL;
    }
    std::vector<FatEntry> probe;
    // A folder goes with everything in it.
    if (List(volumePath, probe) == 0) {
        // Listing succeeds for a plain file too, so it doesn't prove a folder. mdel is tried
        // first, and mdeltree follows only when mdel fails.
        const ToolRun asFile = RunTool({"mdel", "-i", Image(), path}, kMtoolsEnv);
        if (asFile.exitCode == 0) {
            return 0;
        }
        return ToolError(RunTool({"mdeltree", "-i", Image(), path}, kMtoolsEnv));
    }
    return ToolError(RunTool({"mdel", "-i", Image(), path}, kMtoolsEnv));
}

}  // namespace rksim
