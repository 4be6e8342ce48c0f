// The player as a USB mass-storage device: it owns the transport and offers one operation per
// vendor command, each gated by the protocol level the drive search found.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "device/device.h"
#include "device/scsi.h"
#include "protocol/allocation_table.h"

class CRkDdiApi;

class CRkUsbMscDev : public CRkDevice {
  public:
    // Progress status of the store initialisations ("Initializing...") and its step count.
    static constexpr int kStatusStoreInit = 74;
    static constexpr int kStoreInitSteps = 10;
    // Longest wait between two progress steps while a store initialisation runs.
    static constexpr std::uint32_t kStoreInitStepMs = 1000;

    CRkUsbMscDev(const RkDeviceContext& context, std::unique_ptr<CRkScsi> transport);

    CRkScsi* GetTransport() { return m_pTransport.get(); }
    // Set when an EraseMedia succeeded.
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
    // player reports keep their values.
    RkResult GetAllocationTable(AllocationTable* out);
    RkResult AllocateMedia(const AllocationTable& table);

    // Level 3 and above. On success the transport's handle is forgotten without closing it.
    RkResult ResetToRecovery();
    RkResult ResetToUpdater();

    // Levels 4 and 5 only; any other level answers false and 0 without sending.
    RkResult GetJanusStatus(bool* out);

    // Level 4 and above, otherwise nothing happens (0). The command runs on a worker thread
    // while this thread steps the progress about once a second; the command's result is returned.
    RkResult InitializeJanus();
    RkResult InitializeDataStore();

  private:
    std::uint8_t Level() const;
    bool MediaDetailsAllowed() const;
    RkResult RunLongCommand(const std::function<std::unique_ptr<CRkDdiApi>()>& make);

    std::unique_ptr<CRkScsi> m_pTransport;
    bool m_mediaErased = false;
};
