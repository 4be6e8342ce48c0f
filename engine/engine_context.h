// What the media model reaches through the update engine: the product configuration, the
// language of the firmware images, where the images come from, and the services the device layer
// shares (error record, catalogue, log, progress, clock, host). The engine owns all of them; drives
// and the media model only point at this record.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_info.h"
#include "device/device_context.h"
#include "device/msc_identity.h"
#include "firmware/fw_component.h"
#include "firmware/resource_store.h"

struct RkEngineContext {
    CRkConfigInfo* pConfig = nullptr;
    // Language the firmware images are looked up in; this product binds its images in the
    // invariant language only.
    std::uint16_t langId = rk::kLangInvariant;
    RkFwSources fwSources;  // defaults: the program's own images and the working directory
    // The drive table the media model is built from; empty: the product's. Tests of players
    // with another layout (two data drives) set it.
    std::vector<DriveTableEntry> driveTable;
    RkDeviceContext device;

    // One log entry; nothing without a logger.
    void Log(std::string_view text) const;
    // Progress calls; nothing without a progress interface.
    void SetStatus(int statusId, int steps) const;
    void SetDriveStatus(int statusBase, int steps, int driveIndex) const;
    void KeepAlive() const;
    void SetTransferSize(std::uint64_t totalBytes) const;
    void Transferred(std::uint64_t bytes) const;
    // Records a failed object in the engine's error record (with the drive-table entry).
    void Record(const CRkBase& failed, std::uint8_t tableIndex) const;
};

// printf-style formatting of the engine's own fixed log texts.
std::string RkFormatLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The product's mass-storage identity as the configuration gives it.
RkMscIdentity RkProductIdentity(const CRkConfigInfo& config);
