// The dialog's two ways to the engine. The run port (IRkRunPort, engine/update_run.h) is what
// the update run and the idle search use; the details port below is the rest of what the dialog
// asks of the engine: its settings, the player's details and the version dialog's search. Each
// operation is the engine's own query; the program hands the dialog both ports over its
// CRkUpdater (CRkUpdaterEngine, ui/presenter/updater_engine.h), tests hand it scripted ones.
//
// Threads: one thread at a time uses the engine, the search worker while the dialog is idle and
// the UI thread during a run; the dialog guarantees it (OnStart waits until the worker ended).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/update_run.h"
#include "engine/updater.h"
#include "framework/result.h"
#include "framework/version_info.h"
#include "platform/host.h"

class CRkProgress;

class IRkDetailsPort {
public:
    virtual ~IRkDetailsPort() = default;

    // ---- the dialog's settings of the engine ------------------------------------------------
    // Where the engine's progress reports go and the quit signal its long waits watch (neither
    // owned); both null when the dialog lets go of the engine.
    virtual void AttachDialog(CRkProgress* progress, rk::IRkSignal* quit) = 0;
    virtual void SetLanguage(std::uint16_t langId) = 0;
    virtual void CloseDevice() = 0;

    // ---- the device (each as CRkUpdater answers it, engine/updater.h) -------------------------
    // Left unchanged when no device is open.
    virtual RkResult GetChipId(std::uint16_t* out) const = 0;
    // The command line's ROM id when given, else the device's ROM revision.
    virtual RkResult GetRomRevision(std::uint16_t* out) const = 0;
    // CRkUpdater::kPropertyExternalRam or kPropertyVirtualRam, in MB.
    virtual RkResult GetDeviceProperty(std::uint8_t property, std::uint32_t* out) = 0;
    virtual RkResult ReadChipSerialNumber(std::vector<std::uint8_t>* out) = 0;

    // ---- versions -------------------------------------------------------------------------------
    // The upgrade product version of the firmware images bound into the program.
    virtual RkResult GetUpgradeProductVersion(CRkVersionInfo* out) = 0;
    // The bound images' product version and per-component versions.
    virtual RkResult CollectUpgradeVersions(CRkVersionInfo* product,
                                            std::unique_ptr<CRkVersionInfoPtrArray>* list) = 0;
    // The per-component version lists of the device (current) and of its images (upgrade).
    virtual RkResult GetComponentVersionLists(std::unique_ptr<CRkVersionInfoPtrArray>* current,
                                              std::unique_ptr<CRkVersionInfoPtrArray>* upgrade) = 0;

    // ---- the media
    // -------------------------------------------------------------------------------- The media
    // type (0 NAND, 1 MMC/SD, 2 HDD, 3 RAM, 4 iNAND).
    virtual RkResult GetMediaType(std::uint8_t* out) = 0;
    virtual RkResult GetChipSelectCount(std::uint32_t* out) = 0;
    virtual RkResult GetNandManufacturerId(std::uint32_t* out) = 0;
    // The 8 id bytes as one number, the first byte in the top bits.
    virtual RkResult GetNandId(std::uint64_t* out) = 0;
    virtual RkResult GetMediaCapacity(std::uint64_t* out) = 0;
    virtual RkResult GetMediaPageSize(std::uint32_t* out) = 0;
    // Data drive `index` as the engine describes it (its letter, the host's file-system name,
    // sector count and size).
    virtual RkResult GetDataDriveInfo(std::uint32_t index, CRkUpdater::DataDriveInfo* out) = 0;
    // The host's figures of the volume `letter` (size, free space, file system, geometry).
    virtual rk::RkSysError QueryVolume(char letter, rk::RkVolumeInfo* out) = 0;

    // ---- the version dialog's search ------------------------------------------------------------
    // Finds the mass-storage player again (-43: found, media not set up); InvalidateDeviceInfo
    // then lets go of its volume handle, the versions read stay. Only CloseDevice may follow.
    virtual RkResult FindMscDevice() = 0;
    virtual void InvalidateDeviceInfo() = 0;
};

// The two ports as the dialog is given them; neither is owned.
struct RkEnginePorts {
    IRkRunPort* run = nullptr;
    IRkDetailsPort* details = nullptr;
};
