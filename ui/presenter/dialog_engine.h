// The dialog's narrow way to the update engine: exactly what the main dialog asks of it. The
// program hands the dialog a CRkUpdaterEngine (ui/presenter/updater_engine.h) over its
// CRkUpdater; tests hand it a scripted engine whose results they choose.
//
// Threads: one thread at a time uses the engine, the search worker while the dialog is idle and
// the UI thread during a run; the dialog guarantees it (OnStart waits until the worker ended).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/device_mode.h"
#include "engine/update_options.h"
#include "engine/update_run.h"
#include "framework/result.h"
#include "framework/version_info.h"
#include "platform/host.h"

class CRkProgress;

// The run's part (IRkRunPort: search, queries, the update) is what CRkUpdateRun uses.
class IRkDialogEngine : public IRkRunPort {
public:
    ~IRkDialogEngine() override = default;

    // ---- wiring (OnInitDialog) --------------------------------------------------------------
    virtual void SetProgress(CRkProgress* progress) = 0;
    // The dialog's quit signal, which every long wait of the engine watches; not owned.
    virtual void SetQuitSignal(rk::IRkSignal* quit) = 0;
    virtual void SetLanguage(std::uint16_t langId) = 0;

    // ---- search and modes ---------------------------------------------------------------------
    virtual void CloseDevice() = 0;

    // ---- the device -----------------------------------------------------------------------------
    // Left unchanged when no device is open.
    virtual void GetChipId(std::uint16_t* out) const = 0;

    // ---- details (the details display's reads) -------------------------------------------------
    // The defaults answer nothing: an engine without these reads shows no details.
    // The upgrade product version of the firmware images bound into the program.
    virtual RkResult GetUpgradeProductVersion(CRkVersionInfo* /*out*/) {
        return RKERR_NOT_SUPPORTED;
    }
    // The command line's ROM id when given, else the device's ROM revision.
    virtual RkResult GetRomRevision(std::uint16_t* /*out*/) const {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    // Property 0: external RAM in MB, 1: virtual RAM in MB.
    virtual RkResult GetDeviceProperty(std::uint8_t /*property*/, std::uint32_t* /*out*/) {
        return RKERR_NOT_SUPPORTED;
    }
    virtual RkResult GetChipSerialNumber(std::vector<std::uint8_t>* /*out*/) {
        return RKERR_NOT_SUPPORTED;
    }
    // The per-component version lists of the device (current) and of the images (upgrade).
    virtual RkResult GetComponentVersionLists(
        std::unique_ptr<CRkVersionInfoPtrArray>* /*current*/,
        std::unique_ptr<CRkVersionInfoPtrArray>* /*upgrade*/) {
        return RKERR_NOT_SUPPORTED;
    }
    // The per-component upgrade versions of the bound images alone.
    virtual RkResult CollectUpgradeVersions(std::unique_ptr<CRkVersionInfoPtrArray>* /*list*/) {
        return RKERR_NOT_SUPPORTED;
    }
    // The media type (0 NAND, 1 MMC/SD, 2 HDD, 3 RAM, 4 iNAND).
    virtual RkResult GetMediaType(std::uint8_t* /*out*/) { return RKERR_NOT_SUPPORTED; }
    // The NAND values, as the details read them one by one.
    virtual RkResult GetChipSelectCount(std::uint32_t* /*out*/) { return RKERR_NOT_SUPPORTED; }
    virtual RkResult GetNandManufacturerId(std::uint8_t* /*out*/) { return RKERR_NOT_SUPPORTED; }
    // The 8 id bytes as one number, the first byte in the top bits.
    virtual RkResult GetNandId(std::uint64_t* /*out*/) { return RKERR_NOT_SUPPORTED; }
    virtual RkResult GetMediaCapacity(std::uint64_t* /*out*/) { return RKERR_NOT_SUPPORTED; }
    virtual RkResult GetMediaPageSize(std::uint32_t* /*out*/) { return RKERR_NOT_SUPPORTED; }
    // The player's data drive: its letter (0 when it has none), the file system the host names
    // (at most 16 characters), its sector count and sector size.
    struct DataDrive {
        char letter = 0;
        std::string fileSystem;
        std::uint64_t sectorCount = 0;
        std::uint32_t sectorSize = 0;
    };
    virtual RkResult GetDataDrive(DataDrive* /*out*/) { return RKERR_NOT_SUPPORTED; }
    // The host's figures of the volume `letter` (size, free space, file system, geometry).
    virtual rk::RkSysError QueryVolume(char /*letter*/, rk::RkVolumeInfo* /*out*/) {
        return rk::kSysErrNotFound;
    }
    // The search of the version dialog: finds the mass-storage player again (-43: found, media
    // not set up), then lets go of its volume handle; the versions read stay. Only CloseDevice
    // may follow the reads.
    virtual RkResult FindMscDevice() { return RKERR_NOT_SUPPORTED; }
    virtual void InvalidateDeviceInfo() {}
};
