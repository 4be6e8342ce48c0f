// Files and figures of a FAT volume that lives inside a sector file at a byte offset. File
// operations go through mtools on the very sectors the player serves, so what the host sees as
// files and what the device reads as sectors can never disagree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rksim {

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

// Errors are errno numbers (0 = success).
class FatVolume {
  public:
    FatVolume(std::string file, std::uint64_t byteOffset)
        : m_file(std::move(file)), m_offset(byteOffset) {}

    int Query(FatFigures& figures) const;
    int List(const std::string& folder, std::vector<FatEntry>& entries) const;
    int CopyOut(const std::string& volumePath, const std::string& hostPath) const;
    int CopyIn(const std::string& hostPath, const std::string& volumePath) const;
    int MakeDirectory(const std::string& volumePath) const;
    int Delete(const std::string& volumePath) const;

  private:
    std::string Image() const;

    std::string m_file;
    std::uint64_t m_offset;
};

// "HDS\\a.hds" or "/HDS/a.hds" → "::/HDS/a.hds"; empty when the path climbs out ("..").
std::string MtoolsPath(const std::string& volumePath);

}  // namespace rksim
