// Drives that receive a firmware image (system drives) and the hidden data drives built on them:
// the licence store ("Janus" drive), filled with 0xFF behind a 32-byte store header, and the
// persistent settings drive.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/drive.h"
#include "firmware/fw_component.h"
#include "framework/ptr_array.h"
#include "framework/version_info.h"

class CRkSystemDrive : public CRkDrive {
public:
    explicit CRkSystemDrive(std::uint16_t langId, std::string_view objName = "CRkSystemDrive");
    ~CRkSystemDrive() override;

    void ReleaseComponent() override;
    // Makes the firmware component of the drive's table entry and computes the requested size.
    // RKERR_NO_FIRMWARE_FILE when the entry names no image, RKERR_FW_FILE_OPEN when the image
    // cannot be loaded, otherwise 0 (also for an image that loaded but is not usable: the run
    // refuses it by name, CheckImageUsable).
    RkResult Initialize(CRkScsi* transport, const RkEngineContext* engine,
                        const AllocationEntry* deviceEntry) override;
    // Loads the image again when it is not loaded, and recomputes the requested size.
    virtual RkResult Reload();
    // Writes the image to the drive in chunks; the number of progress steps goes to `steps`
    // before the first sector is written.
    virtual RkResult Download(int* steps);
    virtual RkResult GetDeviceComponentVersion(CRkVersionInfo* out);
    virtual RkResult GetDeviceProductVersion(CRkVersionInfo* out);
    virtual RkResult GetImageComponentVersion(CRkVersionInfo* out);
    virtual RkResult GetImageProductVersion(CRkVersionInfo* out);
    virtual RkResult SetDeviceComponentVersion(const CRkVersionInfo& version);
    virtual RkResult SetDeviceProductVersion(const CRkVersionInfo& version);

    // Reads the drive back chunk by chunk and compares it with the image, with the sector size
    // Download stored. RKERR_VERIFY_FAILED on a difference.
    RkResult Verify();
    // The bytes Download wrote and Verify reads back: the image's whole sectors at the sector
    // size Download asked for (0 before it has).
    std::uint64_t GetTransferBytes() const;
    // Whether the image fits the drive the player lists for it (the size of its allocation
    // entry), asked without a command before anything is erased: RKERR_IMAGE_TOO_LARGE, logged
    // and recorded with the drive's table index, when it does not. A drive without an image or
    // without an entry is left to the commands that meet it.
    RkResult CheckImageFits();
    // Whether the drive's image is one the run may write (the image inspector's judgement):
    // RKERR_IMAGE_UNUSABLE, logged with the file's name and what is wrong and recorded with the
    // drive's table index, when it is not; RKERR_FW_FILE_OPEN when it cannot be loaded. A
    // drive without an image passes.
    RkResult CheckImageUsable();

    CRkFwComponent* GetComponent() const { return m_pComponent.get(); }
    // The image's payload size in bytes; 0 without an image.
    std::uint64_t GetImageSize() const;

protected:
    RkResult InitializeSystem(CRkScsi* transport, const RkEngineContext* engine,
                              const AllocationEntry* deviceEntry);
    void ComputeRequestSize();
    // The four values of the "Writing" and "Verifying" lines.
    std::string DescribeDrive(const char* format) const;
    // The log line of an image that does not fit its drive.
    std::string DescribeFit() const;

    std::unique_ptr<CRkFwComponent> m_pComponent;
    std::uint16_t m_langId;
};

class CRkHiddenDataDrive : public CRkSystemDrive {
public:
    static constexpr std::size_t kJanusHeaderSize = 32;
    static constexpr std::uint32_t kJanusCountOffset = 28;

    // The language is not used: hidden drives carry no language-bound image.
    explicit CRkHiddenDataDrive(std::uint16_t langId = 0);

    // The licence store needs no image: it requests the sector count its header holds (0 until
    // a header was written). Any other hidden drive initialises as a system drive, and an entry
    // without an image is no failure.
    RkResult Initialize(CRkScsi* transport, const RkEngineContext* engine,
                        const AllocationEntry* deviceEntry) override;
    // The licence store gets its header (WriteJanusHeader); any other hidden drive its image.
    RkResult Download(int* steps) override;
    RkResult GetDeviceComponentVersion(CRkVersionInfo*) override { return RKERR_SUCCESS; }
    RkResult GetDeviceProductVersion(CRkVersionInfo*) override { return RKERR_SUCCESS; }
    RkResult GetImageComponentVersion(CRkVersionInfo*) override { return RKERR_SUCCESS; }
    RkResult GetImageProductVersion(CRkVersionInfo*) override { return RKERR_SUCCESS; }
    RkResult SetDeviceComponentVersion(const CRkVersionInfo&) override { return RKERR_SUCCESS; }
    RkResult SetDeviceProductVersion(const CRkVersionInfo&) override { return RKERR_SUCCESS; }

    // Fills the whole drive with 0xFF, the store header at byte 0. The sector count the player
    // reports must be at least 1 and, times the sector size, within the drive's allocation
    // (RKERR_INVALID_DISK_INFO otherwise, nothing written).
    RkResult WriteJanusHeader(int* steps);

    const std::array<std::uint8_t, kJanusHeaderSize>& GetJanusHeader() const {
        return m_janusHeader;
    }

private:
    std::array<std::uint8_t, kJanusHeaderSize> m_janusHeader{};
};

using CRkDataDrivePtrArray = CRkSlotKeepingArray<CRkDataDrive>;
using CRkSystemDrivePtrArray = CRkOwningArray<CRkSystemDrive>;
using CRkHiddenDataDrivePtrArray = CRkOwningArray<CRkHiddenDataDrive>;
