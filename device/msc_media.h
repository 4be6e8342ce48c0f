// The media model of a mass-storage player as the device object sees it. The drives, the copy of
// the allocation table and the version lists belong to the update engine's layer (they need the
// firmware images and the engine's services); the device object owns one such model and drives it
// from its Open and ReleaseVolumeHandles, so the device layer never names an engine class.
#pragma once

#include <cstdint>

#include "framework/result.h"
#include "framework/version_info.h"

class IRkMscMedia {
public:
    IRkMscMedia() = default;
    IRkMscMedia(const IRkMscMedia&) = delete;
    IRkMscMedia& operator=(const IRkMscMedia&) = delete;
    virtual ~IRkMscMedia() = default;

    // Number of data drives (one volume each on the host).
    virtual std::uint8_t GetDataDriveCount() const = 0;
    // Drops every drive's firmware component.
    virtual void ReleaseDrives() = 0;
    // Empties the copy of the player's allocation table.
    virtual void ClearAllocationTable() = 0;
    // Reads (and logs) the player's allocation table; `count` gets its entry count.
    virtual RkResult ReadAllocationTable(std::uint16_t* count) = 0;
    // Initialises the data drives, then the system and hidden data drives; with `noTransport`
    // they get no transport (the player cannot take commands). The first failure is returned.
    virtual RkResult InitializeDrives(bool noTransport) = 0;
    // Fills the current and upgrade version lists (the player's versions only when it can be
    // asked: found, and media initialised).
    virtual RkResult BuildVersionLists(RkResult searchResult, bool mediaNotInitialized) = 0;
    // The data and system drives forget the transport (its handle is being closed).
    virtual void ForgetTransport() = 0;
    // Erases the first system drive, the player's boot manager (RKERR_DEVICE_NOT_INITIALIZED
    // when there is none).
    virtual RkResult EraseBootManager() = 0;
    // The updater drive's component version as the player reports it.
    virtual RkResult GetUpdaterComponentVersion(CRkVersionInfo* out) = 0;
};
