// What the update run checks before the first command that changes the player: the table it
// decided on was read, every image it writes is usable and fits, the new allocation fits the
// media, the data volume it formats is known and can hold a file system. Each check either
// passes or stops the run with its own code and a log line that names what is wrong; nothing
// on the player has changed then.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/updater.h"
#include "engine/volume_hold.h"

namespace {

constexpr std::uint64_t kAllocationUnit = 2048;  // the largest sector size of the drives sized
constexpr int kVolumeSearches = 4;               // looks for the data volume, one a second
constexpr std::uint32_t kVolumeSearchPauseMs = 1000;

bool Has(RkUpdateOptions options, RkUpdateOptions bit) {
    return (options & bit) != 0;
}

std::uint64_t RoundUp(std::uint64_t bytes, std::uint64_t unit) {
    return (bytes + unit - 1) / unit * unit;
}

unsigned long long Ull(std::uint64_t value) {
    return static_cast<unsigned long long>(value);
}

}  // namespace

RkResult CRkUpdater::CheckImages(RkUpdateOptions options) {
    const bool erases = Has(options, UPD_ERASE_MEDIA) || Has(options, UPD_REALLOCATE);
    const bool refreshes = erases || (Has(options, UPD_FORMAT_DATA) && ProtocolLevel() < 4);
    RkResult first = RKERR_SUCCESS;
    // Every unusable image is named, not only the first, and each file once (one file may be
    // the image of several drives).
    std::vector<std::string> judged;
    const auto check = [&first, &judged](CRkSystemDrive* drive) {
        const CRkFwComponent* image = drive != nullptr ? drive->GetComponent() : nullptr;
        const std::string name = image != nullptr ? image->GetFileName() : std::string();
        if (!name.empty() && std::find(judged.begin(), judged.end(), name) != judged.end()) {
            return;
        }
        judged.push_back(name);
        const RkResult rc = drive != nullptr ? drive->CheckImageUsable() : RKERR_NULL_DRIVE;
        if (first == RKERR_SUCCESS) {
            first = rc;
        }
    };
    if (Has(options, UPD_DOWNLOAD)) {
        for (std::uint32_t i = 0; i < m_pMedia->GetSystemDriveCount(); ++i) {
            check(m_pMedia->GetSystemDrive(i));
        }
    }
    if (refreshes) {
        for (std::uint32_t i = 0; i < m_pMedia->GetHiddenDriveCount(); ++i) {
            check(m_pMedia->GetHiddenDrive(i));
        }
    }
    return first;
}

RkResult CRkUpdater::CheckAllocationFits(RkUpdateOptions options, std::uint64_t* dataBytes) {
    const bool keepsJanus = !(Has(options, UPD_ERASE_MEDIA) || Has(options, UPD_REALLOCATE));
    AllocationTable request;
    m_pMedia->BuildAllocationRequest(&request);
    // The updater drive stays beside the new drives, in the same table.
    bool keepsUpdater = false;
    for (std::uint16_t i = 0; i < m_pMedia->GetAllocationTable().KeptCount(); ++i) {
        keepsUpdater |= m_pMedia->GetAllocationTable().entries[i].tag == kTagUpdaterDrive;
    }
    const unsigned drives = unsigned{request.count} + (keepsUpdater ? 1u : 0u);
    if (drives > AllocationTable::kMaxEntries) {
        Log(RkFormatLog(
            "  The new allocation makes %u drives; a table holds %u. Nothing is erased.", drives,
            unsigned{AllocationTable::kMaxEntries}));
        return RKERR_MEDIA_TOO_SMALL;
    }
    std::uint64_t capacity = 0;
    RkResult rc = MscForm()->GetMediaCapacity(&capacity);
    if (rc != RKERR_SUCCESS) {
        Log(RkFormatLog("  The player's media capacity cannot be read (%d); nothing is erased.",
                        rc));
        return rc;
    }
    // What the erase leaves (the updater drive, the licence store when kept) and what the new
    // table asks for; a hidden drive asked with size 0 gets the size the player gives it, taken
    // to be the size it has now.
    const AllocationTable& now = m_pMedia->GetAllocationTable();
    const auto nowSize = [&now](std::uint8_t tag) -> std::uint64_t {
        for (std::uint16_t i = 0; i < now.KeptCount(); ++i) {
            if (now.entries[i].tag == tag) {
                return now.entries[i].size;
            }
        }
        return 0;
    };
    std::uint64_t used = RoundUp(nowSize(kTagUpdaterDrive), kAllocationUnit);
    std::uint64_t sharedBy = 0;
    std::uint64_t dataAsked = 0;
    for (std::uint16_t i = 0; i < request.KeptCount(); ++i) {
        const AllocationEntry& e = request.entries[i];
        std::uint64_t size = e.size;
        if (e.tag == kTagJanus && keepsJanus && nowSize(kTagJanus) != 0) {
            size = nowSize(kTagJanus);
        } else if (size == 0 && e.type == HiddenData_t) {
            size = nowSize(e.tag);
        } else if (size == 0 && e.type == Data_t) {
            ++sharedBy;
            continue;
        }
        if (e.type == Data_t && e.tag == kTagDataDrive) {
            dataAsked = size;
        }
        used += RoundUp(size, kAllocationUnit);
    }
    if (used > capacity) {
        std::string text = RkFormatLog(
            "  The new allocation needs %llu bytes; the player's media holds %llu. Nothing is "
            "erased.",
            Ull(used), Ull(capacity));
        for (std::uint32_t i = 0; i < m_pMedia->GetSystemDriveCount(); ++i) {
            const CRkSystemDrive* d = m_pMedia->GetSystemDrive(i);
            const CRkFwComponent* image = d->GetComponent();
            text += RkFormatLog("\n    image %s: %llu bytes, drive 0x%02x asks %llu bytes",
                                image != nullptr ? image->GetFileName().c_str() : "-",
                                Ull(d->GetImageSize()), d->GetTag(), Ull(d->GetRequest().size));
        }
        Log(text);
        return RKERR_MEDIA_TOO_SMALL;
    }
    if (dataBytes != nullptr) {
        *dataBytes = sharedBy != 0 ? (capacity - used) / sharedBy : dataAsked;
    }
    return RKERR_SUCCESS;
}

RkResult CRkUpdater::FindDataVolumes(bool afterAllocation) {
    // Every data drive the player lists (after a new allocation: every one asked for) is a
    // volume the format must meet; a search that missed one (an INQUIRY that failed once) is
    // repeated, and a volume that stays hidden stops the run rather than skip its format.
    std::uint32_t listed = 0;
    for (std::uint32_t i = 0; i < m_pMedia->GetDataDriveCount(); ++i) {
        const CRkDataDrive* d = m_pMedia->GetDataDrive(i);
        if (d != nullptr && d->GetTag() == kTagDataDrive + 0x10 * i &&
            (afterAllocation || d->GetDeviceEntry().driveNumber != CRkDrive::kNoDriveNumber)) {
            ++listed;
        }
    }
    if (listed == 0 || static_cast<std::uint32_t>(FoundVolumes()) >= listed) {
        return RKERR_SUCCESS;
    }
    Log(RkFormatLog("  The host shows %d of the player's %u data volumes; searching again.",
                    FoundVolumes(), listed));
    CRkScsi* transport = MscForm()->GetTransport();
    for (int search = 0; search < kVolumeSearches; ++search) {
        if (search > 0 && Pause(kVolumeSearchPauseMs)) {
            break;
        }
        (void)transport->UnlockVolume();
        (void)transport->Close();
        MscForm()->CountDataVolumes(SearchFlag());
        if (static_cast<std::uint32_t>(FoundVolumes()) >= listed) {
            break;
        }
    }
    const RkResult held = RkHoldFirstDataDrive(*MscForm(), false);
    if (FoundVolumes() == 0) {
        Log(
            RkFormatLog("  The player lists %u data drive(s) but the host shows none of its "
                        "volumes; the format cannot be done%s.",
                        listed, afterAllocation ? "" : ", so nothing is erased"));
        return RKERR_VOLUMES_UNKNOWN;
    }
    if (static_cast<std::uint32_t>(FoundVolumes()) < listed) {
        Log(RkFormatLog("  The host shows %d of the player's %u data drives; those are formatted.",
                        FoundVolumes(), listed));
    }
    return held;
}

RkResult CRkUpdater::CheckDataArea(std::uint64_t dataBytes) {
    if (m_pFormatter == nullptr || dataBytes == 0) {
        return RKERR_SUCCESS;
    }
    std::uint32_t sectorSize = 0;
    CRkDataDrive* drive = m_pMedia->GetDataDrive(0);
    if (drive == nullptr || drive->GetDeviceEntry().driveNumber == CRkDrive::kNoDriveNumber ||
        drive->GetSectorSize(&sectorSize) != RKERR_SUCCESS || !RkIsValidSectorSize(sectorSize)) {
        sectorSize = kMinSectorSize;  // a player without a data drive yet: the smallest
    }
    std::string why;
    const RkResult rc =
        m_pFormatter->CheckDataDrive(*m_pMedia, dataBytes / sectorSize, sectorSize, &why);
    if (rc != RKERR_SUCCESS) {
        Log(
            RkFormatLog("  The data drive would have %llu sectors of %u bytes: %s. Nothing is "
                        "erased.",
                        Ull(dataBytes / sectorSize), sectorSize, why.c_str()));
        return RKERR_DATA_AREA_TOO_SMALL;
    }
    return RKERR_SUCCESS;
}

RkResult CRkUpdater::CheckBeforeChanging(RkUpdateOptions options) {
    const bool allocates = Has(options, UPD_ERASE_MEDIA) || Has(options, UPD_REALLOCATE) ||
                           Has(options, UPD_FORMAT_DATA);
    if (m_pMedia->TableReadFailed()) {
        // What the run was to do (a new allocation above all) was decided without the table.
        Log("  The player's allocation table could not be read since the player was found; "
            "nothing is erased.");
        return RKERR_TABLE_UNREAD;
    }
    RkResult rc = CheckImages(options);
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    std::uint64_t dataBytes = 0;
    if (allocates) {
        rc = CheckAllocationFits(options, &dataBytes);
    } else if (Has(options, UPD_DOWNLOAD)) {
        for (std::uint32_t i = 0; i < m_pMedia->GetSystemDriveCount() && rc == RKERR_SUCCESS; ++i) {
            rc = m_pMedia->GetSystemDrive(i)->CheckImageFits();
        }
    }
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    if (Has(options, UPD_FORMAT_DATA)) {
        rc = FindDataVolumes(false);
        if (rc == RKERR_SUCCESS) {
            rc = CheckDataArea(dataBytes);
        }
    }
    return rc;
}

RkResult CRkUpdater::CheckImageFiles() {
    CRkConfigInfo& config = *m_engine.pConfig;
    std::vector<std::string> named;
    RkResult first = RKERR_SUCCESS;
    for (std::uint8_t i = 0; i < config.GetDriveTableCount(); ++i) {
        std::uint8_t type = 0;
        if (config.GetDriveType(i, &type) != RKERR_SUCCESS || type != System_t) {
            continue;
        }
        const CRkFwComponent image(m_engine.pConfig, m_pError.get(), i, m_engine.langId,
                                   "CRkFwComponent", m_engine.fwSources);
        const std::string& name = image.GetFileName();
        RkResult rc = RKERR_SUCCESS;
        if (!image.IsLoaded()) {
            rc = RKERR_FW_FILE_OPEN;
        } else if (!image.GetVerdict().Usable()) {
            rc = RKERR_IMAGE_UNUSABLE;
        }
        if (rc == RKERR_SUCCESS || std::find(named.begin(), named.end(), name) != named.end()) {
            continue;
        }
        named.push_back(name);
        std::string why;
        for (const std::string& problem : image.GetVerdict().problems) {
            why += (why.empty() ? "" : "; ") + problem;
        }
        Log("  The firmware file " + name +
            (rc == RKERR_FW_FILE_OPEN ? " cannot be opened" : " is not usable: " + why) +
            ". The player is left in the form it is in.");
        if (first == RKERR_SUCCESS) {
            first = rc;
        }
    }
    return first;
}
