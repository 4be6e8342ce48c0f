// Writes a FAT volume onto one data drive of the player, sector by sector through the transport's
// raw transfers, reading every sector back at once and comparing it; and writes a whole-drive
// image file onto a data drive. The layout (and so every byte written) is CRkSDisk's, the same
// that rkmkfat writes into an image file.
//
// Handles: the master boot record and the sectors before the partition go through the whole
// physical drive, which is always the drive that holds the volume being formatted (never a
// drive found by its identity alone: another player of the same kind must stay untouched). The
// host's class decides when the transport moves back to the volume (the partition): the oldest
// desktop classes before the boot sector, the newer ones and Linux right after it; one class
// writes everything through the physical drive.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "codec/fat/sdisk.h"
#include "engine/device_mode.h"
#include "engine/drive.h"
#include "engine/engine_context.h"
#include "framework/base.h"
#include "framework/byte_array.h"
#include "platform/host.h"

class CRkFormatter : public CRkBase {
public:
    // Pause before the boot sector, so the system lets go of the table just written.
    static constexpr std::uint32_t kSettleMs = 100;

    // `drive` and `transport` are not owned; the drive's transfers go through `transport`.
    // `mode` is the player's form (the updater form finds its drives by the updater's identity).
    CRkFormatter(const RkEngineContext& engine, RkDeviceMode mode, CRkDataDrive& drive,
                 CRkScsi& transport, std::string_view objName = "CRkFormatter");

    // Formats the drive with `label` (1 to 11 bytes a short name may hold). When `mediaErased`
    // is set a failing final dismount does not count. Leaves the transport open and locked on
    // the volume; the caller closes it.
    RkResult Format(bool mediaErased, std::span<const std::uint8_t> label);
    // Writes the image file at `path` onto the drive from sector 0 (the whole physical drive of
    // the transport's volume), verified. A partial last sector is padded with zeros; an image
    // larger than the drive is refused (RKERR_DATA_TOO_LARGE) before anything is written.
    RkResult WriteImage(const std::string& path);

    // The sector-writing steps. Each writes at `position` (in sectors of what the transport's
    // handle addresses) and advances it by what it wrote; the first failure is returned.
    RkResult WriteVerified(const CRkByteArray& data, std::uint64_t position);
    RkResult WriteMbrSector(const CRkByteArray& image, std::uint64_t& position);
    RkResult WriteBootRecordSector(const CRkByteArray& image, std::uint64_t& position);
    RkResult WriteZeroSectors(std::uint64_t count, std::uint64_t& position);
    RkResult WriteFats(const CRkSDisk& disk, std::uint64_t& position);
    RkResult WriteRootDirectory(std::uint64_t count, std::uint64_t& position,
                                const rk::VolumeLabel& label);

    std::uint32_t GetSectorSize() const { return m_sectorSize; }

private:
    // READ CAPACITY into m_sectorSize and `totalSectors`; a block length no FAT volume has is
    // RKERR_INVALID_DISK_INFO.
    RkResult ReadCapacity(std::uint64_t* totalSectors);
    // Zero-filled chunks of `count` sectors; `first` is called on the first chunk before it is
    // written.
    template <class First>
    RkResult WriteChunks(std::uint64_t count, std::uint64_t& position, First&& first);
    RkResult WriteOneSector(int status, const CRkByteArray& image, std::uint64_t& position);
    // Unlock, close, open the volume, lock.
    RkResult SwitchToVolume();
    std::uint16_t RecoveryFlag() const;
    std::uint32_t ChunkSectors() const;
    void KeepAlive() const { m_engine.KeepAlive(); }

    const RkEngineContext& m_engine;
    const RkDeviceMode m_mode;
    CRkDataDrive& m_drive;
    CRkScsi& m_transport;
    std::uint32_t m_sectorSize = 0;
    rk::HostOsClass m_hostOsClass = rk::HostOsClass::kOsLinux;
};
