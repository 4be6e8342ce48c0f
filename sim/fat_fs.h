// The parts of a mounted FAT volume the file operations share: its figures from the boot
// sector, the allocation table (read whole, written back to every copy), cluster chains, and
// directories read whole with their entries parsed. Internal to the FAT code of sim/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/fat_names.h"
#include "sim/fat_volume.h"

namespace rksim::fat {

inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrVolume = 0x08;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;
inline constexpr std::uint8_t kAttrLongName = 0x0F;
inline constexpr std::size_t kEntry = 32;

// Entries made by the player carry this time (it keeps no clock): 2020-01-01 12:00:00.
inline constexpr std::uint16_t kStampDate = (40 << 9) | (1 << 5) | 1;
inline constexpr std::uint16_t kStampTime = 12 << 11;

void Put(std::span<std::uint8_t> b, std::size_t at, std::uint64_t v, unsigned width);
std::uint32_t Get(std::span<const std::uint8_t> b, std::size_t at, unsigned width);

// One entry of a directory, its long name's entries before it.
struct Item {
    std::string name;  // the long name, or the short one as text
    ShortName shortName{};
    std::uint8_t attributes = 0;
    std::uint32_t cluster = 0;
    std::uint32_t size = 0;
    std::size_t first = 0;  // index of its first entry (a long name's, or the short one)
    std::size_t index = 0;  // index of the short entry
    bool IsDirectory() const { return (attributes & kAttrDirectory) != 0; }
};

struct Directory {
    bool fixedRoot = false;          // FAT12/16 root: a fixed run of sectors
    std::uint32_t firstCluster = 0;  // 0 for the fixed root
    std::vector<std::uint32_t> chain;
    std::vector<std::uint8_t> bytes;
};

class Fs {
public:
    Fs(VolumeBytes& bytes, std::uint64_t offset) : m_bytes(bytes), m_offset(offset) {}

    // Reads the boot sector and the first FAT.
    int Mount();

    bool Fat32() const { return m_bits == 32; }
    std::uint32_t BytesPerSector() const { return m_bytesPerSector; }
    std::uint32_t SectorsPerCluster() const { return m_sectorsPerCluster; }
    std::uint32_t ClusterBytes() const { return m_bytesPerSector * m_sectorsPerCluster; }
    std::uint64_t Clusters() const { return m_clusters; }
    std::uint64_t FreeClusters() const;
    std::string BootLabel() const { return m_label; }

    // The chain from `first` (none for 0); EIO for a chain that leaves the volume, meets a free
    // or bad cluster, or loops.
    int Chain(std::uint32_t first, std::vector<std::uint32_t>& chain) const;
    // `count` free clusters linked after `after` (0: a new chain), their contents untouched;
    // ENOSPC, nothing changed, when there are fewer.
    int Allocate(std::size_t count, std::uint32_t after, std::vector<std::uint32_t>& got);
    void Free(const std::vector<std::uint32_t>& chain);
    // The table to every FAT copy, and the FSInfo free count where the volume keeps one.
    int Flush();

    bool ReadCluster(std::uint32_t cluster, std::span<std::uint8_t> out) const;
    bool WriteCluster(std::uint32_t cluster, std::span<const std::uint8_t> data);

    int LoadRoot(Directory& dir) const;
    int LoadDirectory(std::uint32_t firstCluster, Directory& dir) const;
    int StoreDirectory(const Directory& dir);
    std::vector<Item> Items(const Directory& dir) const;
    // Adds an entry named `name` (long name entries when needed), growing a cluster directory
    // by a cluster when it is full; the short entry's index in `index`.
    int AddEntry(Directory& dir, const std::string& name, std::uint8_t attributes,
                 std::uint32_t cluster, std::uint32_t size, std::size_t& index);

private:
    std::uint32_t Next(std::uint32_t cluster) const;
    void SetNext(std::uint32_t cluster, std::uint32_t value);
    std::uint32_t EndOfChain() const;
    std::uint64_t ClusterOffset(std::uint32_t cluster) const;

    VolumeBytes& m_bytes;
    std::uint64_t m_offset;
    std::uint32_t m_bytesPerSector = 0;
    std::uint32_t m_sectorsPerCluster = 0;
    std::uint32_t m_reserved = 0;
    std::uint32_t m_fats = 0;
    std::uint32_t m_fatSectors = 0;
    std::uint32_t m_rootEntries = 0;
    std::uint32_t m_rootCluster = 0;
    std::uint32_t m_fsInfoSector = 0;
    std::uint64_t m_rootSector = 0;  // fixed root: first sector
    std::uint64_t m_rootSectors = 0;
    std::uint64_t m_dataSector = 0;  // cluster 2's first sector
    std::uint64_t m_clusters = 0;
    unsigned m_bits = 0;
    std::string m_label;
    std::vector<std::uint8_t> m_fat;
    std::size_t m_dirtyFrom = 0;  // bytes of the table changed since the last flush
    std::size_t m_dirtyTo = 0;
    std::uint32_t m_hint = 2;
};

}  // namespace rksim::fat
