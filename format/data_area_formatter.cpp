#include "format/data_area_formatter.h"

#include <string>
#include <vector>

#include "codec/fat/sdisk.h"
#include "codec/fat/volume_label.h"
#include "engine/msc_media.h"
#include "engine/one_player.h"
#include "format/formatter.h"

namespace {

// The tags of neighbouring data drives lie this far apart: with a base of 0x0A, drive 2 has the
// tag 0x2A.
constexpr std::uint8_t kDataTagStep = 16;

}  // namespace

RkResult CRkDataAreaFormatter::FormatDataDrives(CRkMscMedia& media, RkDeviceMode mode) {
    CRkUsbMscDev& device = media.GetDevice();
    const RkEngineContext& engine = media.GetEngine();
    CRkScsi* transport = device.GetTransport();
    if (transport == nullptr) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    RkResult rc = RkCheckOnePlayer(*transport, mode, engine);
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    // The label is checked before any drive is erased.
    std::string labelText;
    rc = engine.pConfig != nullptr ? engine.pConfig->GetVolumeLabel(&labelText)
                                   : RKERR_DEVICE_NOT_INITIALIZED;
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    const std::vector<std::uint8_t> label(labelText.begin(), labelText.end());
    rk::VolumeLabel checked{};
    rc = rk::MakeVolumeLabel(label, &checked);
    if (rc != RKERR_SUCCESS) {
        return rc;
    }

    RkResult result = RKERR_SUCCESS;
    const std::uint32_t found = device.GetFoundVolumes();
    if (found == 0) {
        // A format asked for and no volume to put it on is no format done.
        engine.Log("  The host shows no data volume of the player; nothing is formatted.");
        return RKERR_VOLUMES_UNKNOWN;
    }
    for (std::uint32_t i = 0; i < found; ++i) {
        CRkDataDrive* drive = media.GetDataDrive(i);
        if (drive == nullptr || drive->GetTag() != kTagDataDrive + kDataTagStep * i) {
            continue;
        }
        if (i > 0) {
            // The next volume of the player; the formatter's own steps report what fails.
            (void)transport->Close();
            (void)transport->FindDrive(static_cast<std::uint16_t>(i), device.GetSearchMode());
            (void)transport->Open();
            (void)transport->LockVolume();
        }
        // A drive too small for the file system is found before it is erased.
        std::uint64_t sectors = 0;
        std::uint32_t sectorSize = 0;
        std::string why;
        if (drive->GetSectorCount(&sectors) == RKERR_SUCCESS &&
            drive->GetSectorSize(&sectorSize) == RKERR_SUCCESS &&
            CheckDataDrive(media, sectors, sectorSize, &why) != RKERR_SUCCESS) {
            engine.Log(
                RkFormatLog("  Data Drive[%u] has %llu sectors of %u bytes: %s; it is not "
                            "erased.",
                            i, static_cast<unsigned long long>(sectors), sectorSize, why.c_str()));
            return RKERR_DATA_AREA_TOO_SMALL;
        }
        CRkFormatter formatter(engine, mode, *drive, *transport, "CRkFormatter");
        engine.SetStatus(kStatusEraseDataDrive, 2);
        engine.KeepAlive();
        rc = drive->Erase();
        engine.KeepAlive();
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
        engine.Log(
            RkFormatLog(" Formatting Volume %c, Data Drive[%u] on Logical Drive %d, tag: 0x%02x",
                        static_cast<char>(drive->GetVolumeLetter()), i,
                        drive->GetDeviceEntry().driveNumber, drive->GetTag()));
        rc = formatter.Format(device.IsMediaErased(), label);
        engine.Log(rc == RKERR_SUCCESS ? "  PASS" : "  FAIL");
        // The first failure stays the result: a later volume's success or a close must not
        // turn a failed format into a reported success.
        if (result == RKERR_SUCCESS) {
            result = rc;
        }
        if (i + 1 < found) {
            (void)transport->UnlockVolume();
            const RkResult closed = transport->Close();
            if (result == RKERR_SUCCESS) {
                result = closed;
            }
        }
    }
    return result;
}

RkResult CRkDataAreaFormatter::WriteImage(CRkMscMedia& media, RkDeviceMode mode,
                                          std::uint16_t driveIndex, std::string_view imagePath) {
    CRkUsbMscDev& device = media.GetDevice();
    const RkEngineContext& engine = media.GetEngine();
    CRkScsi* transport = device.GetTransport();
    CRkDataDrive* drive = media.GetDataDrive(driveIndex);
    if (transport == nullptr || drive == nullptr) {
        return RKERR_DEVICE_NOT_INITIALIZED;
    }
    RkResult rc = RkCheckOnePlayer(*transport, mode, engine);
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    // The transport addresses the volume of this data drive; the image goes onto its disk.
    if (transport->IsOpen()) {
        (void)transport->UnlockVolume();
        (void)transport->Close();
    }
    rc = transport->FindDrive(driveIndex, device.GetSearchMode());
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    // The formatter opens and locks the volume's disk itself, so the transport is not opened here.
    CRkFormatter formatter(engine, mode, *drive, *transport, "CRkFormatter");
    return formatter.WriteImage(std::string(imagePath));
}

RkResult CRkDataAreaFormatter::CheckDataDrive(const CRkMscMedia& media, std::uint64_t sectors,
                                              std::uint32_t sectorSize, std::string* why) const {
    const CRkConfigInfo* config = media.GetEngine().pConfig;
    const CRkSDisk disk(sectors, sectorSize, config != nullptr ? config->GetFileSystem() : 0,
                        "CRkDisk");
    if (disk.GetErrorCode() == RKERR_SUCCESS) {
        return RKERR_SUCCESS;
    }
    if (why != nullptr) {
        *why = std::string(disk.GetFailureText());
    }
    return RKERR_DATA_AREA_TOO_SMALL;
}
