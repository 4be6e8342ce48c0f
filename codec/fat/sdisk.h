// The FAT layout of one data drive: file-system type, geometry, master boot record, boot sector,
// FSInfo and third boot sector, root-directory size and the reserved head of each FAT. Computed
// once at construction from the drive's size; no input or output.
#pragma once

#include <cstdint>
#include <string_view>

#include "codec/fat/chs_geometry.h"
#include "codec/fat/volume_label.h"
#include "framework/base.h"
#include "framework/byte_array.h"

namespace rk {

inline constexpr std::uint16_t kFsFat16 = 1;
inline constexpr std::uint16_t kFsFat32 = 2;
inline constexpr std::uint32_t kSectorImageSize = 512;

}  // namespace rk

class CRkSDisk : public CRkBase {
public:
    // `configuredFileSystem`: 0 automatic, 1 FAT16, 2 FAT32 (decides only for drives from 256 MiB
    // to 2 GiB). GetErrorCode gives 0, RKERR_INVALID_GEOMETRY or RKERR_GEOMETRY_CALC; nothing else
    // of an object that failed may be used.
    CRkSDisk(std::uint64_t totalSectors, std::uint32_t sectorSize,
             std::uint16_t configuredFileSystem, std::string_view objName = "CRkDisk");

    const CRkByteArray& GetMbr() const { return m_mbr; }
    const CRkByteArray& GetBootSector() const { return m_bootSector; }
    const CRkByteArray& GetFsInfo() const { return m_fsInfo; }
    const CRkByteArray& GetBootSector3() const { return m_bootSector3; }
    const ChsGeometry& GetGeometry() const { return m_geometry; }
    std::uint32_t GetRootDirSectors() const { return m_rootDirSectors; }
    std::uint16_t GetFsType() const { return m_fsType; }

    // Writes the FAT's reserved entries into the first bytes of `fat`: F8 FF FF FF for FAT16;
    // F8 FF FF 0F, FF FF FF 0F, FF FF FF 0F for FAT32 (entry 2 is the root directory's single
    // cluster). RKERR_INVALID_FILE_SYSTEM for any other type, RKERR_INVALID_REQUEST when the
    // array is too short.
    RkResult FillFatHead(CRkByteArray& fat) const;

    // Puts the label (the same 11 bytes as the root directory's label entry) into the boot
    // sector's volume-label field. Until then the field holds 11 zero bytes.
    RkResult SetVolumeLabel(const rk::VolumeLabel& label);

    // The figures of the layout (also readable from the sector images).
    std::uint64_t GetTotalSectors() const { return m_totalSectors; }
    std::uint32_t GetSectorSize() const { return m_sectorSize; }
    std::uint32_t GetPartitionStart() const { return m_geometry.sectorsPerTrack; }
    std::uint32_t GetPartitionSectors() const { return m_partitionSectors; }
    std::uint8_t GetPartitionType() const { return m_partitionType; }
    std::uint32_t GetReservedSectors() const { return m_reservedSectors; }
    std::uint32_t GetNumberOfFats() const { return kNumberOfFats; }
    std::uint32_t GetFatSize() const { return m_fatSize; }
    std::uint32_t GetSectorsPerCluster() const { return m_sectorsPerCluster; }
    std::uint32_t GetRootEntries() const { return m_rootEntries; }
    // Data clusters: (P − reserved − root-directory sectors − 2 × FAT size) / sectors per cluster.
    std::uint32_t GetClusterCount() const { return m_clusterCount; }
    // Why the construction failed, in a few words; empty after success.
    std::string_view GetFailureText() const { return m_failureText; }

private:
    static constexpr std::uint32_t kNumberOfFats = 2;

    // One way of sizing the volume for a file-system type and a cluster size.
    struct Sizing {
        std::uint32_t reservedSectors = 0;
        std::uint32_t rootEntries = 0;
        std::uint32_t fatSize = 0;
        std::uint64_t clusters = 0;
    };

    void ChooseFsType(std::uint16_t configuredFileSystem);
    RkResult ComputeGeometry();
    RkResult BuildBootSector();
    RkResult BuildMbr();
    void ComputeRootDirSectors();

    Sizing SizeVolume(std::uint16_t fsType, std::uint32_t sectorsPerCluster) const;
    bool ChooseClusterSize(Sizing* sizing);
    void FillBootSector(const Sizing& sizing);
    void BuildFsInfo();
    RkResult Fail(RkResult code, std::string_view text);

    std::uint64_t m_totalSectors;
    std::uint32_t m_sectorSize;
    CRkByteArray m_mbr{rk::kSectorImageSize};
    CRkByteArray m_bootSector{rk::kSectorImageSize};
    CRkByteArray m_fsInfo{rk::kSectorImageSize};
    CRkByteArray m_bootSector3{rk::kSectorImageSize};
    std::uint32_t m_rootDirSectors = 0;
    ChsGeometry m_geometry;
    std::uint16_t m_fsType = 0;

    std::uint32_t m_partitionSectors = 0;
    std::uint8_t m_partitionType = 0;
    std::uint32_t m_reservedSectors = 0;
    std::uint32_t m_fatSize = 0;
    std::uint32_t m_sectorsPerCluster = 0;
    std::uint32_t m_rootEntries = 0;
    std::uint32_t m_clusterCount = 0;
    std::string_view m_failureText;
};
