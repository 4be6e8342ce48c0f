// The player as a USB mass-storage device: it owns the transport and offers one operation per
// vendor command, each gated by the protocol level the drive search found. As a form of the
// player (device/player_form.h) it is the hostlink, limited or updater disk, as Open found it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "device/device.h"
#include "device/msc_identity.h"
#include "device/msc_media.h"
#include "device/scsi.h"
#include "protocol/allocation_table.h"

class CRkDdiApi;

class CRkUsbMscDev : public CRkDevice {
public:
    // The step count of a store initialisation's status (kStatusStoreInit).
    static constexpr int kStoreInitSteps = 10;
    // A store initialisation steps the progress once per this much host time it runs.
    static constexpr std::uint32_t kStoreInitStepMs = 1000;
    // An allocation table with this many entries or fewer means the media is not initialised.
    static constexpr std::uint16_t kMinAllocatedDrives = 4;

    CRkUsbMscDev(const RkDeviceContext& context, std::unique_ptr<CRkScsi> transport);
    // A device whose transport the first Open creates over the context's host, looking for
    // the player by `identity`.
    CRkUsbMscDev(const RkDeviceContext& context, RkMscIdentity identity);

    // ---- the form's lifecycle ---------------------------------------------------------------
    // Open looks for the player's own disk first, then for the updater's (the default); with
    // `updaterOnly`, for the updater's only.
    void SetUpdaterOnly(bool updaterOnly) { m_updaterOnly = updaterOnly; }
    // Hostlink or limited after Open(0) found the player, updater after Open(1).
    RkDeviceMode GetMode() const override { return m_mode; }
    // From an Open that found the player until Close.
    bool IsOpen() const override { return m_open; }
    // Open(0), then, unless that found the player, Open(1); the last one's result.
    RkResult Open() override;
    // kToUpdater and kToRecovery send ResetToUpdater and ResetToRecovery. kForcedToRecovery
    // erases the first system drive (the boot manager) and, when that worked, resets the chip;
    // the transport's handle is forgotten either way, and the erase's result is returned.
    RkResult Detach(RkDetach to) override;
    // The updater drive's component version, through the media model.
    RkResult ReadUpdaterVersion(CRkVersionInfo* out) override;
    // The images go to this form through the media model, drive by drive.
    RkResult Write() override { return RKERR_NOT_SUPPORTED; }
    // ReleaseVolumeHandles; no command is sent after it.
    void Close() override {
        m_open = false;
        ReleaseVolumeHandles();
    }
    CRkUsbMscDev* AsMassStorage() override { return this; }

    // ---- discovery (usb_msc_open.cpp) ----------------------------------------------------
    // The host-backed transport for a host class that has one; RKERR_UNSUPPORTED_OS otherwise.
    RkResult CreateTransport();
    // Searches once per data drive of the device and counts the volumes found.
    void CountDataVolumes(std::uint16_t recoveryFlag);
    // The device's initialisation: releases the drives, creates the transport when needed,
    // counts the data volumes, finds the first one and, for a player that is not limited, reads
    // its chip id and ROM revision; then reads the allocation table (one of 4 entries or fewer,
    // or none, marks the media as not initialised), initialises the drives (without a transport
    // when no player was found) and, unless limited, builds the version lists. Result: the
    // search's failure; else RKERR_MEDIA_NOT_INITIALIZED when so marked; else 0 (a limited
    // player too: IsLimited and the device's error code RKERR_LIMITED_DEVICE tell). Without
    // a media model the steps after the search are left out. GetMode tells the form found.
    RkResult Open(std::uint16_t recoveryFlag);
    // Closes the transport's handle; the data and system drives forget the transport. What was
    // read (versions, allocation table, drive letter) stays.
    void ReleaseVolumeHandles();
    // The media model (drives, allocation table, version lists); the device owns it.
    void AttachMedia(std::unique_ptr<IRkMscMedia> media) { m_pMedia = std::move(media); }
    IRkMscMedia* GetMedia() const { return m_pMedia.get(); }
    // Without a media model, the number of data drives the volume count looks for (1 unless
    // told); with one, the model's count.
    void SetDataDriveCount(std::uint8_t count) { m_numData = count; }
    bool IsLimited() const { return m_isLimited; }
    std::uint16_t GetChipIdValue() const { return m_chipId; }
    std::uint16_t GetRomRevisionValue() const { return m_romRevision; }
    std::uint16_t GetDriveLetter() const { return m_driveLetter; }
    std::uint8_t GetFoundVolumes() const { return m_foundVolumes; }
    std::uint16_t GetSearchMode() const { return m_searchMode; }
    std::uint8_t GetProtocolMajor() const {
        return m_pTransport ? m_pTransport->GetReportedProtocolMajor() : 0;
    }
    std::uint8_t GetProtocolMinor() const {
        return m_pTransport ? m_pTransport->GetReportedProtocolMinor() : 0;
    }

    CRkScsi* GetTransport() { return m_pTransport.get(); }
    // Set when an EraseMedia succeeded, or when Open found the media not initialised.
    bool IsMediaErased() const { return m_mediaErased; }

    RkResult GetMediaType(std::uint8_t* out);
    RkResult GetMediaCapacity(std::uint64_t* out);
    // Level 3, or 5 and above; otherwise RKERR_NOT_SUPPORTED and nothing is sent.
    RkResult GetMediaPageSize(std::uint32_t* out);
    RkResult GetNandManufacturerId(std::uint32_t* out);
    RkResult GetNandId(std::array<std::uint8_t, 8>* out);
    RkResult GetChipSelectCount(std::uint32_t* out);
    RkResult GetChipSerialNumberSize(std::uint16_t* out);
    // Asks for as many bytes as `out` holds.
    RkResult GetChipSerialNumber(CRkByteArray* out);
    RkResult GetDeviceProperty(std::uint8_t property, std::uint32_t* out);

    RkResult GetChipId(std::uint16_t* out);
    RkResult GetRomRevision(std::uint16_t* out);
    RkResult EraseMedia(std::uint8_t eraseFlag);
    // Reads the player's table (room for 20 entries) into `out`; entries past the count the
    // player reports are empty. A refused answer leaves `out` unchanged.
    RkResult GetAllocationTable(AllocationTable* out);
    RkResult AllocateMedia(const AllocationTable& table);

    // Level 3 and above. On success the transport's handle is forgotten without closing it.
    RkResult ResetToRecovery();
    RkResult ResetToUpdater();
    // Logs the command, then sends it (any level); on success the handle is forgotten (the
    // player restarts). RKERR_DEVICE_NOT_INITIALIZED without a transport.
    RkResult ChipReset();

    // Levels 4 and 5 only; any other level answers false and 0 without sending.
    RkResult GetJanusStatus(bool* out);

    // Level 4 and above, otherwise nothing happens (0). The command runs on the transport's
    // I/O worker while this thread, waiting for it, steps the progress once per second of host
    // time (through the transport's wait observer); the command's result is returned.
    RkResult InitializeJanus();
    RkResult InitializeDataStore();

private:
    RkResult Search(std::uint16_t recoveryFlag);
    void Log(std::string_view text) const;
    std::uint8_t Level() const;
    bool MediaDetailsAllowed() const;
    RkResult RunLongCommand(const std::function<std::unique_ptr<CRkDdiApi>()>& make);

    std::unique_ptr<CRkScsi> m_pTransport;
    bool m_mediaErased = false;
    // Declared after the transport: the drives point at it, so they go first.
    std::unique_ptr<IRkMscMedia> m_pMedia;

    // Discovery.
    RkMscIdentity m_identity;
    std::uint8_t m_numData = 1;
    bool m_isLimited = false;
    std::uint16_t m_chipId = 0;
    std::uint16_t m_romRevision = 255;
    std::uint16_t m_driveLetter = 0;
    std::uint8_t m_foundVolumes = 0;
    std::uint16_t m_searchMode = 0;
    bool m_updaterOnly = false;
    RkDeviceMode m_mode = RkDeviceMode::kModeNone;
    bool m_open = false;
};
