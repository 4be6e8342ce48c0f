#include "engine/msc_media.h"

#include <string>

#include "protocol/allocation_commands.h"
#include "protocol/drive_info.h"

// A constructor cannot return a result, so a failed build of the arrays is kept as this object's
// error code for the creator to check.
CRkMscMedia::CRkMscMedia(CRkUsbMscDev& device, const RkEngineContext& engine,
                         std::vector<DriveTableEntry> driveTable)
    : CRkBase("CRkMscMedia"),
      m_device(device),
      m_engine(engine),
      m_driveTable(std::move(driveTable)) {
    // An empty table means the caller chose none, and the built-in one of CRkConfigInfo is used
    // instead.
    if (m_driveTable.empty()) {
        for (std::uint8_t i = 0; i < CRkConfigInfo::kDriveTableCount; ++i) {
            m_driveTable.push_back(*CRkConfigInfo::GetDriveEntry(i));
        }
    }
    SetError(BuildDriveArrays());
}

CRkMscMedia::~CRkMscMedia() = default;

// Works in two passes over the table: the first counts the drives of each kind to size the arrays,
// the second gives every drive its table index and tag. Both passes must sort entries by the same
// conditions, or the second would index past an array or leave drives without a tag.
RkResult CRkMscMedia::BuildDriveArrays() {
    // The table is the product's constant; it never has more entries than an index can name.
    m_numTableEntries = static_cast<std::uint8_t>(std::min<std::size_t>(m_driveTable.size(), 0xFF));
    m_numData = m_numSystem = m_numHidden = 0;
    // The cap of 0xFF entries also lets this 8-bit index reach the end value; with 256 entries it
    // would wrap to 0 and never stop.
    for (std::uint8_t i = 0; i < m_numTableEntries; ++i) {
        const DriveTableEntry& e = m_driveTable[i];
        if (e.driveType == Data_t) {
            ++m_numData;
        } else if (e.driveType == System_t && e.tag != kTagUpdaterEntry) {
            ++m_numSystem;
        } else if (e.driveType == HiddenData_t) {
            ++m_numHidden;
        }
    }
    m_pDataDrives = std::make_unique<CRkDataDrivePtrArray>(m_numData, "CRkDataDrivePtrArray");
    if (m_pDataDrives->GetErrorCode() != RKERR_SUCCESS) {
        return RKERR_NO_MEMORY;
    }
    m_pSystemDrives = std::make_unique<CRkSystemDrivePtrArray>(
        m_numSystem, "CRkSystemDrivePtrArray", m_engine.langId);
    if (m_pSystemDrives->GetErrorCode() != RKERR_SUCCESS) {
        return RKERR_NO_MEMORY;
    }
    m_pHiddenDrives = std::make_unique<CRkHiddenDataDrivePtrArray>(
        m_numHidden, "CRkHiddenDataDrivePtrArray", m_engine.langId);
    if (m_pHiddenDrives->GetErrorCode() != RKERR_SUCCESS) {
        return RKERR_NO_MEMORY;
    }
    // Each array takes its entries in table order: for this product data 0x0A (entry 0), hidden
    // 0x0B and 0x0C (1, 2), system 0x50, 0x60, 0x70 (3, 4, 5); the updater entry gets no drive.
    std::uint32_t data = 0;
    std::uint32_t system = 0;
    std::uint32_t hidden = 0;
    for (std::uint8_t i = 0; i < m_numTableEntries; ++i) {
        const DriveTableEntry& e = m_driveTable[i];
        CRkDrive* drive = nullptr;
        if (e.driveType == Data_t) {
            drive = m_pDataDrives->GetPtrAt(data++);
        } else if (e.driveType == System_t && e.tag != kTagUpdaterEntry) {
            drive = m_pSystemDrives->GetPtrAt(system++);
        } else if (e.driveType == HiddenData_t) {
            drive = m_pHiddenDrives->GetPtrAt(hidden++);
        }
        // Null for the updater entry and for types that have no array here; such an entry still
        // uses up a table index, so the indexes of later drives stay those of the table.
        if (drive != nullptr) {
            drive->SetTableIndex(i);
            drive->SetTag(e.tag);
        }
    }
    return RKERR_SUCCESS;
}

// Null while the array does not exist. BuildDriveArrays sets the counts before it creates the
// arrays, so after a failed build a count can be non-zero with no array behind it. ReleaseDrives
// tests for that; the initialising and matching loops do not, and need a media object that was
// built without error.
CRkDataDrive* CRkMscMedia::GetDataDrive(std::uint32_t i) const {
    return m_pDataDrives ? m_pDataDrives->GetPtrAt(i) : nullptr;
}
CRkSystemDrive* CRkMscMedia::GetSystemDrive(std::uint32_t i) const {
    return m_pSystemDrives ? m_pSystemDrives->GetPtrAt(i) : nullptr;
}
CRkHiddenDataDrive* CRkMscMedia::GetHiddenDrive(std::uint32_t i) const {
    return m_pHiddenDrives ? m_pHiddenDrives->GetPtrAt(i) : nullptr;
}

void CRkMscMedia::ReleaseDrives() {
    m_tableReadFailed = false;  // (a new open reads the table afresh)
    for (std::uint32_t i = 0; i < m_numData; ++i) {
        if (CRkDrive* d = GetDataDrive(i)) {
            d->ReleaseComponent();
        }
    }
    for (std::uint32_t i = 0; i < m_numSystem; ++i) {
        if (CRkDrive* d = GetSystemDrive(i)) {
            d->ReleaseComponent();
        }
    }
    for (std::uint32_t i = 0; i < m_numHidden; ++i) {
        if (CRkDrive* d = GetHiddenDrive(i)) {
            d->ReleaseComponent();
        }
    }
}

void CRkMscMedia::ForgetTransport() {
    for (std::uint32_t i = 0; i < m_numData; ++i) {
        if (CRkDrive* d = GetDataDrive(i)) {
            d->SetTransport(nullptr);
        }
    }
    for (std::uint32_t i = 0; i < m_numSystem; ++i) {
        if (CRkDrive* d = GetSystemDrive(i)) {
            d->SetTransport(nullptr);
        }
    }
}

// Gives the count the player reported, or 0 when the read failed. It can be larger than the number
// of entries held, so loops over the entries go by KeptCount instead.
RkResult CRkMscMedia::ReadAllocationTable(std::uint16_t* count) {
    const RkResult rc = ReadAllocationTable();
    if (count != nullptr) {
        *count = rc == RKERR_SUCCESS ? m_allocTable.count : 0;
    }
    return rc;
}

RkResult CRkMscMedia::ReadAllocationTable() {
    m_engine.Log("   Getting the Allocation Table.");
    AllocationTable table;
    const RkResult rc = m_device.GetAllocationTable(&table);
    std::string text;
    if (rc != RKERR_SUCCESS) {
        m_tableReadFailed = true;
        text = RkFormatLog("    FAILED 0x%x(%d)", static_cast<unsigned>(rc), rc);
    } else {
        m_allocTable = table;
        text = RkFormatLog("    Number of drives: %d", table.count);
        for (std::uint16_t i = 0; i < table.KeptCount(); ++i) {
            const AllocationEntry& e = table.entries[i];
            text += RkFormatLog(
                "\n    entry[%d] drvNo: %d, tag: 0x%02x, type: %d, size: 0x%x(%lld)", i,
                e.driveNumber, e.tag, e.type, static_cast<unsigned>(e.size & 0xFFFFFFFFu),
                static_cast<long long>(e.size));
        }
    }
    m_engine.Log(text);
    return rc;
}

// Both type and tag must match, and the first match wins. The pointer leads into m_allocTable, so
// the next successful read changes what it points to.
const AllocationEntry* CRkMscMedia::FindPlayerEntry(std::uint8_t type, std::uint8_t tag) const {
    for (std::uint16_t i = 0; i < m_allocTable.KeptCount(); ++i) {
        const AllocationEntry& e = m_allocTable.entries[i];
        if (e.type == type && e.tag == tag) {
            return &e;
        }
    }
    return nullptr;
}

CRkScsi* CRkMscMedia::Transport(bool noTransport) const {
    return noTransport ? nullptr : m_device.GetTransport();
}

// Data drives come first, and the first failure ends the whole sequence, leaving later drives
// uninitialised. With noTransport the drives get a null transport, so they can be set up without
// the player's link.
RkResult CRkMscMedia::InitializeDrives(bool noTransport) {
    const RkResult rc = InitDataDrives(noTransport);
    return rc != RKERR_SUCCESS ? rc : InitSystemAndHiddenDrives(noTransport);
}

RkResult CRkMscMedia::InitDataDrives(bool noTransport) {
    for (std::uint32_t i = 0; i < m_numData; ++i) {
        CRkDataDrive* d = GetDataDrive(i);
        const RkResult rc =
            d->Initialize(Transport(noTransport), &m_engine, FindPlayerEntry(Data_t, d->GetTag()));
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    return RKERR_SUCCESS;
}

RkResult CRkMscMedia::InitSystemAndHiddenDrives(bool noTransport) {
    for (std::uint32_t i = 0; i < m_numSystem; ++i) {
        CRkSystemDrive* d = GetSystemDrive(i);
        const RkResult rc = d->Initialize(Transport(noTransport), &m_engine,
                                          FindPlayerEntry(System_t, d->GetTag()));
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    for (std::uint32_t i = 0; i < m_numHidden; ++i) {
        CRkHiddenDataDrive* d = GetHiddenDrive(i);
        const RkResult rc = d->Initialize(Transport(noTransport), &m_engine,
                                          FindPlayerEntry(HiddenData_t, d->GetTag()));
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    return RKERR_SUCCESS;
}

// Reads the table afresh and gives each drive the player's entry as both its request and its
// device entry, so what the drive asks for becomes what the player really has. DownloadAll relies
// on this before it checks that the images fit. A drive the player does not list is passed null,
// and that alone is no error here.
RkResult CRkMscMedia::MatchDrivesToTable() {
    const RkResult rc = ReadAllocationTable();
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    auto match = [&](CRkDrive* d, std::uint8_t type) {
        const AllocationEntry* e = FindPlayerEntry(type, d->GetTag());
        d->SetRequestEntry(e);
        d->SetDeviceEntry(e);
    };
    for (std::uint32_t i = 0; i < m_numData; ++i) {
        match(GetDataDrive(i), Data_t);
    }
    for (std::uint32_t i = 0; i < m_numHidden; ++i) {
        match(GetHiddenDrive(i), HiddenData_t);
    }
    for (std::uint32_t i = 0; i < m_numSystem; ++i) {
        match(GetSystemDrive(i), System_t);
    }
    return RKERR_SUCCESS;
}

// The order of the request is fixed: primary image, data drives, hidden drives, other system
// drives, with the last data drive at the very end if there are several. Positions 0 to count - 1
// are filled without a gap when exactly one system drive has the primary tag.
void CRkMscMedia::BuildAllocationRequest(AllocationTable* out) const {
    if (out == nullptr) {
        return;
    }
    *out = AllocationTable{};
    const std::uint32_t count = std::uint32_t{m_numSystem} + m_numHidden + m_numData;
    out->count = static_cast<std::uint16_t>(count);
    // A request larger than a table is refused by the allocation command; fill what fits.
    auto put = [&](std::uint32_t position, const CRkDrive* d) {
        if (position < AllocationTable::kMaxEntries) {
            d->GetRequestEntry(&out->entries[position]);
        }
    };
    std::uint32_t next = 1;  // position 0 is the primary image's
    // With one data, two hidden and three system drives the count is 6: data goes to 1, hidden to
    // 2 and 3, the primary image to 0, the other images to 4 and 5. A second data drive makes the
    // count 7 and takes position 6, while the others keep their places.
    for (std::uint32_t i = 0; i < m_numData; ++i) {
        const bool lastOfSeveral = m_numData > 1 && i + 1 == m_numData;
        put(lastOfSeveral ? count - 1 : next++, GetDataDrive(i));
    }
    for (std::uint32_t i = 0; i < m_numHidden; ++i) {
        put(next++, GetHiddenDrive(i));
    }
    for (std::uint32_t i = 0; i < m_numSystem; ++i) {
        const CRkSystemDrive* d = GetSystemDrive(i);
        put(d->GetTag() == kTagPrimaryImage ? 0 : next++, d);
    }
}

// True if the player's allocation can be kept. The number of drives must agree with both the
// request and the product's table, and the data and system drives must be present in the request
// and large enough on the player. Hidden drives enter only into the counts.
bool CRkMscMedia::IsAllocationCurrent(const AllocationTable& request) const {
    std::uint32_t relevant = 0;
    for (std::uint16_t i = 0; i < m_allocTable.KeptCount(); ++i) {
        const std::uint8_t type = m_allocTable.entries[i].type;
        relevant += type == Data_t || type == System_t || type == HiddenData_t ? 1 : 0;
    }
    if (relevant != request.count) {
        return false;
    }
    // The updater entry has no drive, so it is taken off the expected number: seven table entries
    // with one of them the updater entry give six. Whichever of the two updater tags comes first
    // in the table decides, and the updater drive's tag takes nothing off.
    std::uint32_t expected = m_numTableEntries;
    for (const DriveTableEntry& e : m_driveTable) {
        if (e.tag == kTagUpdaterEntry || e.tag == kTagUpdaterDrive) {
            expected -= e.tag == kTagUpdaterEntry ? 1 : 0;
            break;
        }
    }
    if (relevant != expected) {
        return false;
    }
    auto requested = [&](std::uint8_t type, std::uint8_t tag) -> const AllocationEntry* {
        for (std::uint16_t i = 0; i < request.KeptCount(); ++i) {
            if (request.entries[i].type == type && request.entries[i].tag == tag) {
                return &request.entries[i];
            }
        }
        return nullptr;
    };
    for (std::uint32_t i = 0; i < m_numData; ++i) {
        const CRkDataDrive* d = GetDataDrive(i);
        const AllocationEntry* r = requested(Data_t, d->GetTag());
        // A data drive larger than requested is fine; only one that is too small calls for a new
        // allocation.
        if (r == nullptr || r->size > d->GetDeviceEntry().size) {
            return false;
        }
    }
    // An image of 3 MB on a 4 MB drive passes even if the request asks for 5 MB.
    for (std::uint32_t i = 0; i < m_numSystem; ++i) {
        const CRkSystemDrive* d = GetSystemDrive(i);
        // The image itself must fit, not the room the request adds to it.
        if (requested(System_t, d->GetTag()) == nullptr ||
            d->GetImageSize() > d->GetDeviceEntry().size) {
            return false;
        }
    }
    return true;
}

// Always returns success: if the table cannot be read, the answer is that a reallocation is
// needed. The drives must already hold their request and device entries, since both are compared
// here.
RkResult CRkMscMedia::QueryReallocationNeeded(bool* needed) {
    bool need = true;
    if (ReadAllocationTable() == RKERR_SUCCESS) {
        AllocationTable request;
        BuildAllocationRequest(&request);
        need = !IsAllocationCurrent(request);
    }
    if (needed != nullptr) {
        *needed = need;
    }
    return RKERR_SUCCESS;
}

// Sends the request but does not itself refresh m_allocTable; the sizes the player actually
// granted are known after the next read, such as the one in MatchDrivesToTable.
RkResult CRkMscMedia::SetAllocationTable() {
    m_engine.SetStatus(kStatusAllocating, kAllocatingSteps);
    AllocationTable request;
    BuildAllocationRequest(&request);
    m_engine.KeepAlive();
    std::string text = RkFormatLog("  Number of drives: %d", request.count);
    for (std::uint16_t i = 0; i < request.KeptCount(); ++i) {
        const AllocationEntry& e = request.entries[i];
        text += RkFormatLog("\n  entry[%d] tag: 0x%02x, type: %d, size: 0x%x(%lld)", i, e.tag,
                            e.type, static_cast<unsigned>(e.size & 0xFFFFFFFFu),
                            static_cast<long long>(e.size));
    }
    m_engine.Log(text);
    const RkResult rc = m_device.AllocateMedia(request);
    m_engine.KeepAlive();
    return rc;
}

// Searches system drives, then hidden ones, which are system drives by inheritance. Data drives
// are left out, so reading or writing by a data drive's tag ends in RKERR_INVALID_DRIVE_TYPE.
CRkSystemDrive* CRkMscMedia::FindImageDrive(std::uint8_t tag) const {
    for (std::uint32_t i = 0; i < m_numSystem; ++i) {
        if (GetSystemDrive(i)->GetTag() == tag) {
            return GetSystemDrive(i);
        }
    }
    for (std::uint32_t i = 0; i < m_numHidden; ++i) {
        if (GetHiddenDrive(i)->GetTag() == tag) {
            return GetHiddenDrive(i);
        }
    }
    return nullptr;
}

RkResult CRkMscMedia::ReadDriveByTag(std::uint8_t tag, CRkByteArray& destination) {
    CRkSystemDrive* d = FindImageDrive(tag);
    return d != nullptr ? d->ReadAll(destination) : RKERR_INVALID_DRIVE_TYPE;
}

RkResult CRkMscMedia::WriteDriveByTag(std::uint8_t tag, const CRkByteArray& source) {
    CRkSystemDrive* d = FindImageDrive(tag);
    return d != nullptr ? d->WriteAll(source) : RKERR_INVALID_DRIVE_TYPE;
}

// Looks by tag alone in the table last read. The result 0 stands both for a tag that is not listed
// and for an entry of size 0.
std::uint64_t CRkMscMedia::GetDeviceEntrySize(std::uint8_t tag) const {
    // The whole table: a drive listed after the seventh entry is found all the same.
    for (std::uint16_t i = 0; i < m_allocTable.KeptCount(); ++i) {
        if (m_allocTable.entries[i].tag == tag) {
            return m_allocTable.entries[i].size;
        }
    }
    return 0;
}

// Tells how many bytes a copy of the drive needs. A drive the player does not list, or lists with
// size 0, is a success with 0 bytes, even for a tag that has no drive object.
RkResult CRkMscMedia::GetSavedDriveSize(std::uint8_t tag, std::uint32_t* bytes) {
    const std::uint64_t size = GetDeviceEntrySize(tag);
    if (size == 0) {
        if (bytes != nullptr) {
            *bytes = 0;
        }
        return RKERR_SUCCESS;
    }
    CRkSystemDrive* d = FindImageDrive(tag);
    if (d == nullptr) {
        return RKERR_INVALID_DRIVE_TYPE;
    }
    std::uint64_t sectors = 0;
    std::uint32_t sectorSize = 0;
    RkResult rc = d->GetSectorCount(&sectors);
    if (rc == RKERR_SUCCESS) {
        rc = d->GetSectorSize(&sectorSize);
    }
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    // The entry's size comes from the player: it must describe the drive it names, and stay
    // small enough to be held in memory.
    const bool withinDrive =
        sectors <= kMaxSavedDriveBytes / sectorSize && size <= sectors * sectorSize;
    // The sector count was compared with a quotient first, so the product of sectors and sector
    // size cannot overflow. With 512-byte sectors, an entry of 1000 bytes passes on a drive of two
    // sectors (1024) and is refused on a drive of one. A drive whose full capacity exceeds the
    // limit is refused too, however small its entry.
    if (!withinDrive || size > kMaxSavedDriveBytes) {
        // The error has to be set before Record, which is handed this object and not the code.
        SetError(RKERR_INVALID_DISK_INFO);
        m_engine.Record(*this, d->GetTableIndex());
        return RKERR_INVALID_DISK_INFO;
    }
    // The narrowing loses nothing as long as kMaxSavedDriveBytes fits in 32 bits.
    if (bytes != nullptr) {
        *bytes = static_cast<std::uint32_t>(size);
    }
    return RKERR_SUCCESS;
}

RkResult CRkMscMedia::EraseBootManager() {
    CRkSystemDrive* first = GetSystemDrive(0);
    return first != nullptr ? first->Erase() : RKERR_DEVICE_NOT_INITIALIZED;
}

// Asks the player directly and keeps the table in a local, so m_allocTable and the drives matched
// to it are not disturbed. The first entry with the updater drive's tag decides; if there is none,
// or it has no drive number, the result is RKERR_SETUPDI_CLASS_DEVS.
RkResult CRkMscMedia::GetUpdaterComponentVersion(CRkVersionInfo* out) {
    AllocationTable table;
    const RkResult rc = m_device.GetAllocationTable(&table);
    if (rc != RKERR_SUCCESS) {
        return rc;
    }
    for (std::uint16_t i = 0; i < table.KeptCount(); ++i) {
        const AllocationEntry& e = table.entries[i];
        if (e.tag != kTagUpdaterDrive) {
            continue;
        }
        if (e.driveNumber == CRkDrive::kNoDriveNumber) {
            break;
        }
        CRkGetLogicalDriveInfo command(e.driveNumber, kDriveInfoComponentVersion);
        return RkExchange(m_device.GetTransport(), command, [&](const CRkGetLogicalDriveInfo& c) {
            return c.GetComponentVersion(out);
        });
    }
    return RKERR_SETUPDI_CLASS_DEVS;
}

// The device owns the media object, and the media object refers back to the device, so the two
// live and end together. The pointer given through `media` is not an owner and must not be used
// after the device is gone. A media object whose arrays could not be built is still attached, with
// its error code set.
std::unique_ptr<CRkUsbMscDev> RkMakeMscDevice(const RkEngineContext& engine, CRkMscMedia** media) {
    RkMscIdentity identity;
    if (engine.pConfig != nullptr) {
        identity = RkProductIdentity(*engine.pConfig);
    }
    auto device = std::make_unique<CRkUsbMscDev>(engine.device, std::move(identity));
    auto model = std::make_unique<CRkMscMedia>(*device, engine, engine.driveTable);
    // Taken before the move below, which leaves `model` empty.
    if (media != nullptr) {
        *media = model.get();
    }
    device->AttachMedia(std::move(model));
    return device;
}
