// The partition table of a disk's first sector (master boot record), in the terms of the host
// seam's records: an MBR sector is parsed into an `RkDriveLayout` and a layout is composed into
// an MBR sector. Pure code, std only; the Linux host, the simulated host and the formatter all
// encode the table here.
//
// The sector: boot code in bytes 0-439 (never touched), the disk signature at 440 (32-bit), four
// 16-byte entries from 446 (boot flag; CHS of the first sector; type; CHS of the last sector;
// first sector and sector count, 32-bit), the boot mark 55 AA at 510. All numbers little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/host.h"

namespace rk {

inline constexpr std::size_t kMbrSize = 512;
inline constexpr std::size_t kMbrSignatureOffset = 440;
inline constexpr std::size_t kMbrEntryOffset = 446;
inline constexpr std::size_t kMbrEntrySize = 16;
inline constexpr std::size_t kMbrEntryCount = 4;

// Partition types the program writes. FAT16 is 0x06 whatever the partition's size; FAT32 is 0x0B
// while CHS addresses reach the partition's end and 0x0C (addressed by sector numbers only)
// beyond that.
inline constexpr std::uint8_t kPartitionTypeEmpty = 0x00;
inline constexpr std::uint8_t kPartitionTypeFat16 = 0x06;
inline constexpr std::uint8_t kPartitionTypeFat32 = 0x0B;
inline constexpr std::uint8_t kPartitionTypeFat32Lba = 0x0C;

// The type of a FAT partition under the rule above.
std::uint8_t FatPartitionType(bool fat32, bool endBeyondChs);

// A CHS address as an entry holds it: the head; the sector (1-63) with bits 8-9 of the cylinder
// in bits 6-7; bits 0-7 of the cylinder.
using RkChsAddress = std::array<std::uint8_t, 3>;
// What an entry holds for a sector CHS cannot address: cylinder 1023, head 254, sector 63.
inline constexpr RkChsAddress kChsBeyond = {0xFE, 0xFF, 0xFF};
// CHS addresses reach 1024 cylinders whatever the geometry's own count.
inline constexpr std::uint64_t kChsCylinders = 1024;

// The CHS address of sector `lba` (counted from 0) under the translation of `geometry` (its
// heads and sectors per track). Nothing when the sector lies past cylinder 1023, or when the
// geometry cannot be expressed in CHS (no heads or sectors, more than 256 heads or 63 sectors).
std::optional<RkChsAddress> ChsFromLba(const RkDiskGeometry& geometry, std::uint64_t lba);
// The same, with kChsBeyond where there is no address.
RkChsAddress ChsFromLbaClamped(const RkDiskGeometry& geometry, std::uint64_t lba);

// The translation hosts give a disk of `sectors` sectors: 255 heads, 63 sectors per track and
// as many whole cylinders as fit.
RkDiskGeometry StandardDiskGeometry(std::uint64_t sectors, std::uint32_t bytesPerSector,
                                    std::uint32_t mediaType);

// The layout in `mbr` (its first 512 bytes; a shorter span is refused with kSysErrInvalid).
// Always four entries, numbered 1 to 4. Without the boot mark the sector holds no table: every
// entry is empty and the signature is 0. A used entry (type not 0) is recognized, its offsets are
// its sector numbers times `sectorSize` and its hidden sectors its first sector.
RkSysError ParseMbr(std::span<const std::uint8_t> mbr, std::uint32_t sectorSize,
                    RkDriveLayout& layout);

// Writes `layout` into `mbr` (at least 512 bytes): its first `partitionCount` entries, the other
// entries and entries of type 0 cleared; CHS addresses on the geometry's translation, clamped to
// kChsBeyond past cylinder 1023; the boot mark. Boot code and anything past byte 511 are kept.
// The signature is written when it is not 0; 0 keeps the signature the sector already holds.
// Refused with kSysErrInvalid, nothing changed: more than four entries; a geometry without a
// sector size or a CHS translation; a used entry that does not start and end on a sector
// boundary, is empty, starts at sector 0 (the table's own sector), ends past `diskSectors`, or
// whose sector numbers do not fit 32 bits.
RkSysError ComposeMbr(const RkDriveLayout& layout, const RkDiskGeometry& geometry,
                      std::uint64_t diskSectors, std::span<std::uint8_t> mbr);

// Puts `address` into the first-sector CHS field of entry `index` (0-3) of a composed `mbr`, for
// a layout whose own rules name another sector there than the partition's first.
void SetFirstSectorChs(std::span<std::uint8_t> mbr, std::size_t index, const RkChsAddress& address);

}  // namespace rk
