// A FAT volume (FAT12, FAT16 or FAT32, long names included) on a drive's bytes, read and changed
// in-process: the figures a host shows, folder listings, files in and out, folders made and
// removed, and a fresh volume written the way the player's factory makes it. Every operation goes
// through the very bytes the player serves as sectors, so what the host sees as files and what
// the device reads as sectors can never disagree. Errors are errno numbers (0 = success).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace rksim {

// A drive's bytes as the host's own file system reaches them: no faults, no time.
class VolumeBytes {
public:
    virtual ~VolumeBytes() = default;
    virtual std::uint64_t Size() const = 0;
    virtual bool Read(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
    virtual bool Write(std::uint64_t offset, std::span<const std::uint8_t> data) = 0;
};

struct FatEntry {
    std::string name;
    bool isDirectory = false;
    std::uint64_t size = 0;
};

struct FatFigures {
    std::string fileSystem;  // "FAT" (FAT12/16) or "FAT32", as a desktop names them
    std::string label;
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint64_t totalClusters = 0;
    std::uint64_t freeClusters = 0;
};

// How FormatFat lays a volume out.
struct FatFormat {
    std::uint32_t sectorSize = 512;  // 512 to 4096, a power of two
    bool fat32 = false;              // FAT16 otherwise
    // A partition table in sector 0 and one partition from sector 63 to the drive's end; without
    // it the volume spans the drive from sector 0.
    bool partitioned = true;
    std::string label;  // upper-cased, cut to 11 characters; "NO NAME" when empty
    std::uint32_t volumeId = 0x5EED0A10;
};

inline constexpr std::uint64_t kFatPartitionStart = 63;  // sectors before the volume

// Writes an empty volume (and, when asked, the partition table) over the whole of `bytes`. FAT16
// takes clusters of 4 sectors, FAT32 the size desktops give its volume size (512 bytes up to
// 260 MiB), grown or shrunk only where the cluster count would
// not fit the type.
int FormatFat(VolumeBytes& bytes, const FatFormat& format, std::string& error);

class FatVolume {
public:
    // The volume whose boot sector is at `byteOffset` of `bytes`.
    FatVolume(VolumeBytes& bytes, std::uint64_t byteOffset)
        : m_bytes(bytes), m_offset(byteOffset) {}

    int Query(FatFigures& figures) const;
    // Paths: parts separated by '/' or '\', "." ignored, ".." refused (EINVAL).
    int List(const std::string& folder, std::vector<FatEntry>& entries) const;
    int ReadFile(const std::string& volumePath, std::vector<std::uint8_t>& content,
                 std::uint64_t maxBytes) const;
    // Makes or replaces the file (its folder must exist).
    int WriteFile(const std::string& volumePath, std::span<const std::uint8_t> content);
    int CopyOut(const std::string& volumePath, const std::string& hostPath) const;
    int CopyIn(const std::string& hostPath, const std::string& volumePath);
    int MakeDirectory(const std::string& volumePath);
    // A folder goes with everything in it.
    int Delete(const std::string& volumePath);

private:
    VolumeBytes& m_bytes;
    std::uint64_t m_offset;
};

}  // namespace rksim
