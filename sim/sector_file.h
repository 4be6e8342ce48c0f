// A drive's sectors in a sparse file. A hole is erased flash and reads as 0xFF; erasing punches
// the whole file back to a hole, so an erased drive costs no disk space. Bytes written by the
// device (or by mtools on a data drive) are kept as they are.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace rksim {

class SectorFile {
  public:
    SectorFile() = default;
    ~SectorFile();
    SectorFile(const SectorFile&) = delete;
    SectorFile& operator=(const SectorFile&) = delete;

    // Opens (creating when asked) the file and gives it exactly `sizeBytes`.
    bool Open(const std::string& path, std::uint64_t sizeBytes, bool create, std::string& error);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    std::uint64_t Size() const { return m_size; }

    // Both refuse a run outside the file.
    bool Read(std::uint64_t offset, std::span<std::uint8_t> out) const;
    bool Write(std::uint64_t offset, std::span<const std::uint8_t> data);
    // Every byte reads 0xFF afterwards.
    bool EraseAll();

  private:
    bool IsHole(std::uint64_t offset) const;

    int m_fd = -1;
    std::uint64_t m_size = 0;
};

}  // namespace rksim
