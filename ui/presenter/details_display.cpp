#include "ui/presenter/details_display.h"

#include <utility>

#include "framework/error.h"
#include "framework/program_version.h"
#include "ui/presenter/dialog_ids.h"

namespace {

// The Full Media Erase box keeps its template's caption; the dump names it the same way.
constexpr std::string_view kFullEraseCaption = "Full Media Erase";

// Device values and their captions, as the panel pairs them.
struct RkDeviceControl {
    int valueId;
    int captionId;
};
// Row i belongs to slot kSlotChipId + i, so the order is fixed by the enum: row 2, {1092, 1110},
// is slot 6, kSlotExternalRam. ShowDeviceDetails also pairs the rows with its present[] array by
// index, so a row added or moved here needs the same change there.
constexpr RkDeviceControl kDeviceControls[] = {
    {1065, 1085}, {1067, 1084}, {1092, 1110}, {1091, 1109}, {1123, 1122}};

// What ClearDeviceDetails empties, disables and hides.
constexpr int kClearedValues[] = {1065, 1067, 1066, 1092, 1091, 1123, 1165, 1073, 1134, 1120,
                                  1129, 1075, 1097, 1099, 1100, 1101, 1114, 1003, 1005, 1006};
constexpr int kDisabledCaptions[] = {1085, 1084, 1083, 1110, 1109, 1122, 1164, 1082, 1132,
                                     1117, 1126, 1081, 1079, 1077, 1113, 1093, 1095, 1094};

// Greyed after a run: the panel then shows the new data-area figures beside the old readings.
constexpr int kGreyedAfterRun[] = {1085, 1084, 1083, 1110, 1109, 1122, 1164, 1065, 1067, 1066,
                                   1092, 1091, 1123, 1165, 1082, 1132, 1117, 1126, 1081, 1079,
                                   1077, 1073, 1134, 1120, 1129, 1075, 1097, 1099, 1100, 1101,
                                   1113, 1093, 1095, 1094, 1114, 1003, 1005, 1006};

constexpr int kMediaTypeCaption = 1082;
constexpr int kMediaTypeValue = 1073;
constexpr int kDataAreaCaptions[] = {1113, 1093, 1095, 1094};
// The file-system name the host gives is shown in a field of this width.
constexpr std::size_t kMaxFileSystemChars = 16;

// The NAND values through the dialog's engine port.
class CRkEngineNandQueries final : public IRkNandQueries {
public:
    explicit CRkEngineNandQueries(IRkDetailsPort& engine) : m_engine(engine) {}
    std::int32_t GetChipSelects(std::uint32_t* out) override {
        return m_engine.GetChipSelectCount(out);
    }
    // The maker is the low byte of the device's answer.
    std::int32_t GetManufacturerId(std::uint8_t* out) override {
        std::uint32_t id = 0;
        const RkResult r = m_engine.GetNandManufacturerId(&id);
        if (r == RKERR_SUCCESS) {
            *out = static_cast<std::uint8_t>(id & 0xFF);
        }
        return r;
    }
    std::int32_t GetNandId(std::uint64_t* out) override { return m_engine.GetNandId(out); }
    std::int32_t GetCapacity(std::uint64_t* out) override { return m_engine.GetMediaCapacity(out); }
    std::int32_t GetPageSize(std::uint32_t* out) override { return m_engine.GetMediaPageSize(out); }

private:
    IRkDetailsPort& m_engine;
};

// ShowNandDetails pairs entry i with entry i of RkNandPanelCaptions(), so both lists must keep the
// same order. ShowMediaType uses the list as well, to choose which slots to merge into the shared
// texts.
constexpr RkDetailSlot kNandSlots[] = {kSlotChipSelects, kSlotManufacturer,  kSlotCellType,
                                       kSlotNandId,      kSlotMediaCapacity, kSlotPageSize};

// Returns 0 for a slot the panel table doesn't list. ShowNandDetails passes the result to the view
// without testing it, so each slot in kNandSlots needs a row in that table.
int ValueControl(RkDetailSlot slot) {
    for (const RkPanelValue& value : RkDetailsPanelValues()) {
        if (value.slot == slot) {
            return value.valueId;
        }
    }
    return 0;
}

}  // namespace

// The view and the engine are used without a null test and must be there. The resource, config,
// owner, logger and version dialog may be null, and the methods then leave out what depends on
// them. The objects behind the pointers must outlive this one.
CRkDetailsDisplay::CRkDetailsDisplay(RkDialogLayout layout, const RkDetailsDisplayParts& parts)
    : m_layout(layout), m_parts(parts) {}

// Hands out a copy, so callers can go through the slots while updating controls or writing the log
// without holding the lock.
RkDetailsTexts CRkDetailsDisplay::Texts() const {
    const std::lock_guard lock(m_mutex);
    return m_texts;
}

// Without a resource the result is an empty string, so a caption set from it goes blank instead of
// keeping its template text.
std::string CRkDetailsDisplay::Load(int stringId, int flavour) const {
    std::string text;
    if (m_parts.resource != nullptr) {
        m_parts.resource->LoadText(stringId, &text, flavour);
    }
    return text;
}

// Both ends are included and compared by slot number: kSlotDataDrive to kSlotSectorCount covers
// slots 18 to 23. Renumbering the enum therefore changes what the callers' ranges show. The method
// takes the lock itself through Texts(), so callers release theirs first; holding a plain mutex
// here would deadlock.
void CRkDetailsDisplay::ShowSlots(RkDetailSlot first, RkDetailSlot last) {
    if (!Advanced()) {
        return;
    }
    const RkDetailsTexts texts = Texts();
    for (const RkPanelValue& value : RkDetailsPanelValues()) {
        if (value.slot >= first && value.slot <= last) {
            m_parts.view->SetText(value.valueId, texts[value.slot]);
        }
    }
}

// Empties the slots only; the controls keep what they show until ClearDeviceDetails or a later
// update changes them.
void CRkDetailsDisplay::ClearDetailsTexts() {
    const std::lock_guard lock(m_mutex);
    m_texts.Clear();
}

void CRkDetailsDisplay::InitDetailsPanel() {
    if (!Advanced()) {
        return;
    }
    IRkDialogView& view = *m_parts.view;
    for (const RkPanelCaption& caption : RkDetailsPanelCaptions()) {
        // String id 0 marks a caption whose template text stays, so it must not be overwritten.
        if (caption.stringId != 0) {
            view.SetText(caption.controlId, Load(caption.stringId, kTextDisplay));
        }
    }
    // The media captions start hidden, and ShowNandDetails brings back those for which a reading
    // gave a value.
    for (const RkPanelCaption& caption : RkNandPanelCaptions()) {
        view.Show(caption.controlId, false);
    }
    std::string sdk;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    // Without a configuration the SDK text stays empty and both USB ids stay 0, and the slots are
    // filled from these defaults.
    if (m_parts.config != nullptr) {
        m_parts.config->GetSdkString(&sdk);
        m_parts.config->GetUsbIds(&vendorId, &productId);
    }
    {
        const std::lock_guard lock(m_mutex);
        RkFillUpdaterDetails(m_texts, RkProgramVersionText(), sdk, vendorId, productId,
                             m_parts.boundResources);
    }
    ShowSlots(kSlotProgramVersion, kSlotBoundResources);
}

RkResult CRkDetailsDisplay::RefreshVersions() {
    IRkRunPort& run = *m_parts.engine.run;
    IRkDetailsPort& engine = *m_parts.engine.details;
    RkVersionQueries queries;
    queries.getVersions = [&run](CRkVersionInfo* current, CRkVersionInfo* upgrade) {
        return run.GetVersions(current, upgrade);
    };
    queries.getBoundUpgrade = [&engine](CRkVersionInfo* upgrade) {
        return engine.GetUpgradeProductVersion(upgrade);
    };
    queries.limitedMode = run.GetMode() == RkDeviceMode::kModeLimited;
    const bool shortForm = m_parts.config != nullptr && m_parts.config->UseShortVersionText();
    const RkVersionTexts texts = RkReadVersions(queries, shortForm);
    if (!texts.shown) {
        if (m_parts.owner != nullptr) {
            m_parts.owner->ReportError(texts.result, false);
        }
        return texts.result;
    }
    m_parts.view->SetText(RkDlgCtl::kCurrentVersion, texts.current);
    m_parts.view->SetText(RkDlgCtl::kUpgradeVersion, texts.upgrade);
    m_parts.view->PumpMessages();
    return texts.result;
}

void CRkDetailsDisplay::ShowDeviceDetails() {
    IRkDetailsPort& engine = *m_parts.engine.details;
    const RkDeviceMode mode = m_parts.engine.run->GetMode();
    RkDeviceReadings readings;
    if (RkIsDeviceConnected(mode)) {
        std::uint16_t chipId = 0;
        engine.GetChipId(&chipId);
        readings.chipId = chipId;
    }
    if (std::uint16_t rom = 0; engine.GetRomRevision(&rom) == RKERR_SUCCESS) {
        readings.romRevision = rom;
    }
    if (Advanced()) {
        if (std::uint32_t mb = 0;
            engine.GetDeviceProperty(CRkUpdater::kPropertyExternalRam, &mb) == RKERR_SUCCESS) {
            readings.externalRamMb = static_cast<std::int32_t>(mb);
        }
        if (std::uint32_t mb = 0;
            engine.GetDeviceProperty(CRkUpdater::kPropertyVirtualRam, &mb) == RKERR_SUCCESS) {
            readings.virtualRamMb = static_cast<std::int32_t>(mb);
        }
        if (std::vector<std::uint8_t> serial;
            engine.ReadChipSerialNumber(&serial) == RKERR_SUCCESS) {
            readings.serialNumber = std::move(serial);
        }
    }
    {
        const std::lock_guard lock(m_mutex);
        RkFillDeviceDetails(m_texts, readings, Advanced());
    }
    if (!Advanced()) {
        return;
    }
    IRkDialogView& view = *m_parts.view;
    if (mode == RkDeviceMode::kModeHostlink || mode == RkDeviceMode::kModeUpdater) {
        const bool present[] = {
            readings.chipId.value_or(0) != 0, readings.romRevision.value_or(0) != 0,
            readings.externalRamMb.value_or(0) != 0, readings.virtualRamMb.value_or(0) != 0,
            readings.serialNumber.has_value() && !readings.serialNumber->empty()};
        const RkDetailsTexts texts = Texts();
        for (std::size_t i = 0; i < std::size(kDeviceControls); ++i) {
            if (present[i]) {
                const auto slot = static_cast<RkDetailSlot>(kSlotChipId + static_cast<int>(i));
                view.SetText(kDeviceControls[i].valueId, texts[slot]);
                view.Enable(kDeviceControls[i].captionId, true);
            }
        }
    } else {
        for (const RkDeviceControl& control : kDeviceControls) {
            view.SetText(control.valueId, "");
        }
        view.Enable(1085, true);
        for (const int caption : {1084, 1110, 1109, 1122}) {
            view.Enable(caption, false);
        }
    }
    view.Enable(RkDlgCtl::kModeCaption, true);
}

void CRkDetailsDisplay::ShowMediaType() {
    if (!Advanced()) {
        return;
    }
    IRkDialogView& view = *m_parts.view;
    IRkDetailsPort& engine = *m_parts.engine.details;
    std::uint8_t type = 0;
    if (engine.GetMediaType(&type) != RKERR_SUCCESS) {
        view.Enable(kMediaTypeCaption, false);
        view.SetText(kMediaTypeValue, "");
        return;
    }
    const std::string text(RkMediaTypeName(type));
    if (type == kMediaTypeNand) {
        CRkEngineNandQueries queries(engine);
        RkDetailsTexts read;  // what this reading found, apart from what earlier ones left
        const RkNandDetails found = RkReadNandDetails(queries, read);
        m_largeMedia = found.largeMedia;
        {
            const std::lock_guard lock(m_mutex);
            for (const RkDetailSlot slot : kNandSlots) {
                if (!read[slot].empty()) {
                    m_texts[slot] = read[slot];
                }
            }
        }
        ShowNandDetails(read, found);
    }
    view.Enable(kMediaTypeCaption, true);
    view.SetText(kMediaTypeValue, text);
    const std::lock_guard lock(m_mutex);
    m_texts[kSlotMediaType] = text;
}

void CRkDetailsDisplay::ShowNandDetails(const RkDetailsTexts& read, const RkNandDetails& found) {
    IRkDialogView& view = *m_parts.view;
    const std::span<const RkPanelCaption> captions = RkNandPanelCaptions();
    for (std::size_t i = 0; i < std::size(kNandSlots) && i < captions.size(); ++i) {
        const RkDetailSlot slot = kNandSlots[i];
        // A failed capacity or page-size read still writes a text for zero, so a nonempty slot
        // doesn't prove that a value was found. The numbers in `found` settle it: with capacity 0
        // the caption is not shown, even though slot 16 has text.
        if (read[slot].empty() || (slot == kSlotMediaCapacity && found.capacity == 0) ||
            (slot == kSlotPageSize && found.pageSize == 0)) {
            continue;
        }
        const RkPanelCaption& caption = captions[i];
        view.SetText(caption.controlId, caption.stringId != 0 ? Load(caption.stringId, kTextDisplay)
                                                              : std::string(kRkNandIdCaption));
        const int valueId = ValueControl(slot);
        view.Enable(caption.controlId, true);
        view.Enable(valueId, true);
        view.SetText(valueId, read[slot]);
        view.Show(caption.controlId, true);
    }
}

void CRkDetailsDisplay::ShowDataAreaDetails() {
    IRkDetailsPort& engine = *m_parts.engine.details;
    if (!RkDetailsShownFor(m_parts.engine.run->GetMode()).dataArea) {
        return;  // MTP, recovery and HID players have no data drive to describe
    }
    CRkUpdater::DataDriveInfo drive;
    if (engine.GetDataDriveInfo(0, &drive) != RKERR_SUCCESS) {
        return;
    }
    RkDataAreaValues values;
    values.fileSystem = drive.fileSystem.substr(0, kMaxFileSystemChars);
    values.sectorCount = drive.sectorCount;
    values.sectorSize = drive.sectorSize;
    if (drive.letter >= 'A' && drive.letter <= 'Z') {
        {
            const std::lock_guard lock(m_mutex);
            m_lastLetter = drive.letter;
        }
        values.drive = std::string(1, drive.letter) + ":";
        if (rk::RkVolumeInfo volume; engine.QueryVolume(drive.letter, &volume) == rk::kSysOk) {
            values.space = RkVolumeSpace{volume.totalBytes, volume.freeBytes};
        }
    }
    if (Advanced()) {
        ShowFileSystemChoices(values);
        for (const int id : kDataAreaCaptions) {
            m_parts.view->Enable(id, true);
        }
    }
    {
        const std::lock_guard lock(m_mutex);
        RkFillDataAreaDetails(m_texts, values);
    }
    ShowSlots(kSlotDataDrive, kSlotSectorCount);
}

void CRkDetailsDisplay::ShowFileSystemChoices(const RkDataAreaValues& values) {
    IRkDialogView& view = *m_parts.view;
    const std::uint8_t configured =
        m_parts.config != nullptr ? m_parts.config->GetFileSystem() : kFsDefault;
    const RkFileSystemChoice choice = RkChooseFileSystems(values, m_largeMedia, configured);
    // The corrected choice is written back so that the configuration agrees with the list. With 3
    // GiB free and FAT configured, FAT32 is the only one of the two offered, and kFsFat32 is
    // stored in place of kFsFat.
    if (m_parts.config != nullptr && choice.configured != configured) {
        m_parts.config->SetFileSystem(choice.configured);
    }
    view.ClearList(RkDlgCtl::kFileSystem);
    for (const std::uint8_t entry : choice.entries) {
        const std::string name = entry == kFsDefault
                                     ? Load(RkDlgText::kFileSystemDefault, kTextDisplay)
                                 : entry == kFsFat ? std::string("FAT")
                                                   : std::string("FAT32");
        // Each entry carries its file-system number as data, because its position varies: in the
        // list {0, 2} FAT32 stands at index 1 but carries 2. The selection below goes by index,
        // not by that number.
        view.AddListEntry(RkDlgCtl::kFileSystem, name, entry);
    }
    view.SelectListEntry(RkDlgCtl::kFileSystem, static_cast<int>(choice.selected));
}

// Works on the panel only. The slots keep their texts, so a log dump made afterwards still prints
// them unless ClearDetailsTexts is called too.
void CRkDetailsDisplay::ClearDeviceDetails() {
    if (!Advanced()) {
        return;
    }
    IRkDialogView& view = *m_parts.view;
    for (const int id : kClearedValues) {
        view.SetText(id, "");
    }
    for (const int id : kDisabledCaptions) {
        view.Enable(id, false);
    }
    for (const RkPanelCaption& caption : RkNandPanelCaptions()) {
        view.Show(caption.controlId, false);
    }
}

void CRkDetailsDisplay::RefreshAfterRun(char letter) {
    // A run that stopped before it knew the data drive (declined, or failed in its search) has
    // no letter of its own: the player's volume is then the one the last search showed.
    if (letter == 0) {
        const std::lock_guard lock(m_mutex);
        letter = m_lastLetter;
    }
    // The player's data volume as the run left it (a run that formatted changed all of it).
    rk::RkVolumeInfo volume;
    if (letter != 0 && m_parts.engine.details->QueryVolume(letter, &volume) == rk::kSysOk) {
        RkVolumeAfterRun after;
        after.fileSystem = volume.fileSystem.substr(0, kMaxFileSystemChars);
        after.space = RkVolumeSpace{volume.totalBytes, volume.freeBytes};
        after.sectorsPerCluster = volume.sectorsPerCluster;
        after.bytesPerSector = volume.bytesPerSector;
        after.totalClusters = volume.totalClusters;
        {
            const std::lock_guard lock(m_mutex);
            RkFillAfterRun(m_texts, after);
        }
        ShowSlots(kSlotDataCapacity, kSlotSectorCount);
    }
    // The short dump after every run, whatever became of the volume.
    WriteDetailsToLog(false, false);
    if (!Advanced()) {
        return;
    }
    for (const int id : kGreyedAfterRun) {
        m_parts.view->Enable(id, false);
    }
}

void CRkDetailsDisplay::WriteDetailsToLog(bool full, bool formatChosen) {
    if (m_parts.logger == nullptr || m_parts.resource == nullptr) {
        return;
    }
    RkDumpChoices choices;
    choices.formatCaption = Load(RkDlgText::kFormat, kTextLog);
    choices.format = formatChosen;
    choices.advanced = Advanced();
    if (Advanced()) {
        IRkDialogView& view = *m_parts.view;
        choices.eraseCaption = kFullEraseCaption;
        choices.erase = view.IsChecked(RkDlgCtl::kFullErase);
        choices.languageEnabled = view.IsEnabled(RkDlgCtl::kLanguage);
        const int lang = view.GetSelectedData(RkDlgCtl::kLanguage);
        // The language is named only if its list is enabled and has a selection; a negative value
        // means none. Otherwise the name stays empty.
        if (choices.languageEnabled && lang >= 0 && m_parts.owner != nullptr) {
            choices.language = m_parts.owner->LanguageName(static_cast<std::uint16_t>(lang));
        }
    }
    // The lines own their text, so the copy from Texts() may be gone before the loop runs, and
    // logging needs no lock.
    for (const std::string& line : RkDetailsLogLines(Texts(), full, choices, *m_parts.resource)) {
        m_parts.logger->Log(line);
    }
}

void CRkDetailsDisplay::OnShowDetails() {
    if (m_layout == RkDialogLayout::kMinimal) {
        return;
    }
    IRkDialogView& view = *m_parts.view;
    IRkDetailsPort& engine = *m_parts.engine.details;
    view.Enable(RkDlgCtl::kShowDetails, false);

    // A fresh look at the player; its volume handle is let go at once, since only the versions
    // read by the search are wanted (no drive command follows before CloseDevice).
    RkResult r = engine.FindMscDevice();
    engine.InvalidateDeviceInfo();

    std::unique_ptr<CRkVersionInfoPtrArray> current;
    std::unique_ptr<CRkVersionInfoPtrArray> upgrade;
    bool listsTaken = false;
    if (r == RKERR_SUCCESS || r == RKERR_MEDIA_NOT_INITIALIZED) {
        const bool listsAllowed =
            m_parts.engine.run->GetMode() != RkDeviceMode::kModeLimited ||
            (m_parts.config != nullptr && m_parts.config->ReadVersionsInLimitedMode());
        if (listsAllowed) {
            r = engine.GetComponentVersionLists(&current, &upgrade);
            listsTaken = true;
        }
    } else if (m_parts.owner != nullptr) {
        m_parts.owner->ReportError(r == RKERR_DEVICE_NOT_FOUND ? RKERR_VERSIONS_UNKNOWN : r, false);
    }
    if (r != RKERR_SUCCESS || !listsTaken) {
        // Without the player's lists the bound images' versions are shown instead.
        current.reset();
        upgrade.reset();
        CRkVersionInfo product;
        const RkResult collected = engine.CollectUpgradeVersions(&product, &upgrade);
        if (collected != RKERR_SUCCESS && m_parts.owner != nullptr) {
            m_parts.owner->ReportError(collected, false);
        }
    }
    engine.CloseDevice();

    std::vector<RkComponentEntry> components;
    if (CRkConfigInfo* config = m_parts.config; config != nullptr) {
        std::uint8_t first = 0;
        if (config->FindFirstAppEntry(&first) == RKERR_SUCCESS) {
            const int count = config->GetSystemDriveCount();
            for (int i = 0; i < count; ++i) {
                const auto index = static_cast<std::uint8_t>(first + i);
                RkComponentEntry entry;
                // The component's name in the user's language where the catalogue has it.
                const RkResult named = m_parts.resource != nullptr
                                           ? m_parts.resource->GetDriveName(index, &entry.name)
                                           : config->GetDriveDescription(index, &entry.name);
                if (named != RKERR_SUCCESS ||
                    config->GetDriveFileName(index, &entry.fileName) != RKERR_SUCCESS) {
                    break;
                }
                components.push_back(std::move(entry));
            }
        }
    }
    const bool shortForm = m_parts.config != nullptr && m_parts.config->UseShortVersionText();
    const std::vector<RkVersionRow> rows =
        RkBuildVersionRows(components, current.get(), upgrade.get(), shortForm, m_parts.currentDir);
    if (m_parts.versionDialog != nullptr) {
        m_parts.versionDialog->ShowVersionRows(rows);
    }
    view.Enable(RkDlgCtl::kShowDetails, true);
}
