// The media model of the player as a mass-storage device: one array of drive objects per drive
// type, built from the product's drive table; the copy of the player's allocation table; the
// version lists; and the operations that tie the drives to the player's entries, decide whether
// the present allocation can stay, compose and send a new one, and write and verify the images.
// The device object owns it (through IRkMscMedia) and drives it from its Open.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "config/config_info.h"
#include "device/msc_media.h"
#include "device/usb_msc_dev.h"
#include "engine/engine_context.h"
#include "engine/system_drive.h"
#include "engine/update_options.h"
#include "framework/version_info.h"
#include "protocol/allocation_table.h"

class CRkMscMedia : public IRkMscMedia, public CRkBase {
public:
    // Largest drive whose whole contents the updater keeps in memory (the settings drive).
    static constexpr std::uint64_t kMaxSavedDriveBytes = 64ull << 20;
    // The step count of the allocation's status (kStatusAllocating).
    static constexpr int kAllocatingSteps = 4;

    // The arrays are built from `driveTable`, or from the product's drive table when it is empty.
    // GetErrorCode is RKERR_NO_MEMORY when an array could not be made.
    CRkMscMedia(CRkUsbMscDev& device, const RkEngineContext& engine,
                std::vector<DriveTableEntry> driveTable = {});
    ~CRkMscMedia() override;

    // ---- IRkMscMedia -----------------------------------------------------------------------
    std::uint8_t GetDataDriveCount() const override { return m_numData; }
    // ReleaseComponent on every data, system and hidden data drive, in that order.
    void ReleaseDrives() override;
    void ClearAllocationTable() override { m_allocTable = AllocationTable{}; }
    RkResult ReadAllocationTable(std::uint16_t* count) override;
    RkResult InitializeDrives(bool noTransport) override;
    RkResult BuildVersionLists(RkResult searchResult, bool mediaNotInitialized) override;
    void ForgetTransport() override;

    // ---- drive arrays and allocation -------------------------------------------------------
    // Logs "   Getting the Allocation Table." and the table (or the failure) as one entry. The
    // copy changes only when the whole answer was good.
    RkResult ReadAllocationTable();
    // Whether a read of the table failed since the player was opened: whatever was decided
    // from the table then (above all, that the media needs a new allocation) may be wrong, and
    // the run must not erase on it.
    bool TableReadFailed() const { return m_tableReadFailed; }
    RkResult InitDataDrives(bool noTransport);
    RkResult InitSystemAndHiddenDrives(bool noTransport);
    // Reads the table and gives each drive its player entry as both its entries.
    RkResult MatchDrivesToTable();
    // The request: the 0x50 system drive first, the data drives (a last one of several at the
    // end), the hidden data drives, the other system drives.
    void BuildAllocationRequest(AllocationTable* out) const;
    bool IsAllocationCurrent(const AllocationTable& request) const;
    // Always 0; `needed` tells whether the allocation must be set (also when the table cannot
    // be read).
    RkResult QueryReallocationNeeded(bool* needed);
    // Logs the request and sends it.
    RkResult SetAllocationTable();
    // The first system, then hidden data drive with the tag; RKERR_INVALID_DRIVE_TYPE when none.
    RkResult ReadDriveByTag(std::uint8_t tag, CRkByteArray& destination);
    RkResult WriteDriveByTag(std::uint8_t tag, const CRkByteArray& source);
    // Size of the player's first entry with the tag (searching the whole table); 0 when none.
    std::uint64_t GetDeviceEntrySize(std::uint8_t tag) const;
    // How many bytes a copy of the drive with this tag takes: its entry's size, 0 when the
    // player lists none. A size beyond what the drive reports (sectors x sector size) or beyond
    // kMaxSavedDriveBytes is refused with RKERR_INVALID_DISK_INFO; nothing is read or erased.
    RkResult GetSavedDriveSize(std::uint8_t tag, std::uint32_t* bytes);
    // The updater drive's (0xFE) component version; RKERR_SETUPDI_CLASS_DEVS when the player
    // lists no updater drive with a number.
    RkResult GetUpdaterComponentVersion(CRkVersionInfo* out) override;
    // Erase of the first system drive.
    RkResult EraseBootManager() override;

    // ---- download and verification ---------------------------------------------------------
    // Erases and writes every system drive, then verifies each; the first failure is returned.
    RkResult DownloadAll();
    // Erases and rewrites every hidden data drive (the licence store with its header), except
    // the licence store of a protocol-6 player whose images do not allow it.
    RkResult RefreshHiddenDrives();

    // ---- access ----------------------------------------------------------------------------
    CRkUsbMscDev& GetDevice() const { return m_device; }
    const RkEngineContext& GetEngine() const { return m_engine; }
    const AllocationTable& GetAllocationTable() const { return m_allocTable; }
    std::uint8_t GetSystemDriveCount() const { return m_numSystem; }
    std::uint8_t GetHiddenDriveCount() const { return m_numHidden; }
    std::uint8_t GetTableEntryCount() const { return m_numTableEntries; }
    CRkDataDrive* GetDataDrive(std::uint32_t i) const;
    CRkSystemDrive* GetSystemDrive(std::uint32_t i) const;
    CRkHiddenDataDrive* GetHiddenDrive(std::uint32_t i) const;
    const CRkVersionInfoPtrArray* GetCurrentVersions() const { return m_pCurrentVersions.get(); }
    const CRkVersionInfoPtrArray* GetUpgradeVersions() const { return m_pUpgradeVersions.get(); }
    const CRkVersionInfo& GetCurrentProductVersion() const { return m_currentProduct; }
    const CRkVersionInfo& GetUpgradeProductVersion() const { return m_upgradeProduct; }

private:
    RkResult BuildDriveArrays();
    // The player's first entry of this type and tag, or null.
    const AllocationEntry* FindPlayerEntry(std::uint8_t type, std::uint8_t tag) const;
    CRkSystemDrive* FindImageDrive(std::uint8_t tag) const;
    CRkScsi* Transport(bool noTransport) const;

    CRkUsbMscDev& m_device;
    const RkEngineContext& m_engine;
    std::vector<DriveTableEntry> m_driveTable;
    std::uint8_t m_numTableEntries = 0;
    std::uint8_t m_numData = 0;
    std::uint8_t m_numSystem = 0;
    std::uint8_t m_numHidden = 0;
    std::unique_ptr<CRkDataDrivePtrArray> m_pDataDrives;
    std::unique_ptr<CRkSystemDrivePtrArray> m_pSystemDrives;
    std::unique_ptr<CRkHiddenDataDrivePtrArray> m_pHiddenDrives;
    AllocationTable m_allocTable;
    bool m_tableReadFailed = false;
    std::unique_ptr<CRkVersionInfoPtrArray> m_pCurrentVersions;
    std::unique_ptr<CRkVersionInfoPtrArray> m_pUpgradeVersions;
    CRkVersionInfo m_currentProduct;
    CRkVersionInfo m_upgradeProduct;
};

// A mass-storage device for the product (identity from the configuration, services from the
// engine) with its media model attached; `media` gets the model (owned by the device).
std::unique_ptr<CRkUsbMscDev> RkMakeMscDevice(const RkEngineContext& engine, CRkMscMedia** media);
