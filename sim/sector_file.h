// A drive's sectors in a host file, with a map of its erased blocks beside it. An erased block
// reads as 0xFF; erasing makes the whole drive erased. Bytes written are kept as they are, zeros
// included. The map is the file's path with ".erased" added: a list of erased ranges, and after
// it one line per write that ended an erased range, so that every write is in the map before
// the next command whatever becomes of the process. Closing rewrites the map as ranges alone.
// Erased blocks hold zeros in the sector file (where the file system allows it, as holes that
// take no space), so outside readers of the file see what they always saw, and the same
// operations give the same files on every system.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/host_file.h"

namespace rksim {

class SectorFile {
public:
    static constexpr std::uint64_t kBlock = 4096;  // the unit the map counts in

    SectorFile() = default;
    ~SectorFile();
    SectorFile(const SectorFile&) = delete;
    SectorFile& operator=(const SectorFile&) = delete;

    // Opens (creating when asked: the drive is then wholly erased) the file and its map, and
    // gives the drive exactly `sizeBytes`; blocks it grows by are erased.
    bool Open(const std::string& path, std::uint64_t sizeBytes, bool create, std::string& error);
    // The same for a file kept by players saved before the map, whose erased blocks are holes of
    // the file: the map is made from them. Fails where the system cannot tell holes.
    bool OpenFromHoles(const std::string& path, std::uint64_t sizeBytes, std::string& error);
    void Close();
    bool IsOpen() const { return m_file.IsOpen(); }
    std::uint64_t Size() const { return m_size; }

    // Both refuse a run outside the file.
    bool Read(std::uint64_t offset, std::span<std::uint8_t> out) const;
    bool Write(std::uint64_t offset, std::span<const std::uint8_t> data);
    // Every byte reads 0xFF afterwards.
    bool EraseAll();

    // The map's file for a sector file.
    static std::string MapPath(const std::string& path) { return path + ".erased"; }

private:
    struct Range {
        std::uint64_t first;  // blocks
        std::uint64_t end;
    };

    std::uint64_t Blocks() const { return (m_size + kBlock - 1) / kBlock; }
    bool IsErased(std::uint64_t block) const;
    void AddErased(std::uint64_t first, std::uint64_t end);
    bool RemoveErased(std::uint64_t first, std::uint64_t end);
    bool LoadMap(std::uint64_t sizeBytes, std::string& error);
    bool WriteMap(std::string& error);
    bool AppendRecord(const char* word, std::uint64_t first, std::uint64_t end);

    HostFile m_file;
    HostFile m_map;
    std::string m_path;
    std::uint64_t m_size = 0;
    std::uint64_t m_mapEnd = 0;   // where the next record goes
    std::uint64_t m_records = 0;  // records since the map was last written as ranges
    std::vector<Range> m_erased;  // sorted, disjoint, never touching
};

}  // namespace rksim
