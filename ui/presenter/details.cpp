/*
 * Gathers the texts of the details panel and of the log dump, chooses the file systems to offer,
 * and prepares the version lists. The fill functions write formatted values into a table of texts
 * indexed by slot; the panel tables tie those slots to numbered places, and RkDetailsLogLines
 * reads the same slots for the log. A value that could not be read mostly leaves its slot as it
 * was, so the order of the fills decides what remains visible. The NAND values come through a
 * query interface, one after another, until one fails.
 */
#include "ui/presenter/details.h"

#include <cstdarg>
#include <cstdio>

#include "device/usb_msc_dev.h"
#include "engine/updater.h"
#include "framework/resource.h"

namespace {

// Label string ids of the panel and the dump.
constexpr int kIdVersion = 1130;
constexpr int kIdBaseSdk = 1133;
constexpr int kIdBoundResources = 1135;
constexpr int kIdChipId = 1137;
constexpr int kIdRomRevision = 1138;
constexpr int kIdExternalRam = 1139;
constexpr int kIdVirtualRam = 1140;
constexpr int kIdMode = 1141;
constexpr int kIdType = 1143;
constexpr int kIdPageSize = 1145;
constexpr int kIdCapacity = 1146;
constexpr int kIdSerial = 1147;
constexpr int kIdFileSystem = 1149;
constexpr int kIdSectorCount = 1150;
constexpr int kIdSectorSize = 1151;
constexpr int kIdFreeSpace = 1152;
constexpr int kIdLanguage = 1154;
constexpr int kIdManufacturer = 1158;
constexpr int kIdCellType = 1159;
constexpr int kIdChipSelects = 1160;
constexpr int kIdColumnDescription = 1161;
constexpr int kIdColumnVersion = 1162;
constexpr int kIdColumnFilename = 1163;
constexpr std::string_view kNandIdLabel = kRkNandIdCaption;

// The pair with a 0 belongs to the USB ids, whose label the log also writes as fixed text instead
// of loading it.
constexpr RkPanelCaption kPanelCaptions[] = {
    // Updater Information
    {1069, 1127},
    {1089, kIdVersion},
    {1086, kIdBaseSdk},
    {1111, 0},
    {1087, kIdBoundResources},
    // Device Details
    {1004, 1136},
    {1085, kIdChipId},
    {1084, kIdRomRevision},
    {1110, kIdExternalRam},
    {1109, kIdVirtualRam},
    {1122, kIdSerial},
    {1083, kIdMode},
    {1164, 1166},
    // Media Details
    {1070, 1142},
    {1082, kIdType},
    // Data Area Details (1100, the drive, captions the capacity)
    {1019, 1148},
    {1113, kIdFreeSpace},
    {1093, kIdFileSystem},
    {1095, kIdSectorSize},
    {1094, kIdSectorCount},
};

// The third number of an entry is the first number of its caption in the tables above and below:
// 1089 leads to kIdVersion. The data capacity is the exception, since its caption 1100 is itself
// the place where the drive's text goes.
constexpr RkPanelValue kPanelValues[] = {
    {kSlotProgramVersion, 1063, 1089}, {kSlotBaseSdk, 1064, 1086},
    {kSlotUsbIds, 1112, 1111},         {kSlotBoundResources, 1068, 1087},
    {kSlotChipId, 1065, 1085},         {kSlotRomRevision, 1067, 1084},
    {kSlotExternalRam, 1092, 1110},    {kSlotVirtualRam, 1091, 1109},
    {kSlotSerialNumber, 1123, 1122},   {kSlotMediaType, 1073, 1082},
    {kSlotChipSelects, 1134, 1132},    {kSlotManufacturer, 1120, 1117},
    {kSlotCellType, 1129, 1126},       {kSlotNandId, 1075, 1081},
    {kSlotMediaCapacity, 1097, 1079},  {kSlotPageSize, 1099, 1077},
    {kSlotDataDrive, 1100, 1019},      {kSlotDataCapacity, 1101, 1100},
    {kSlotFreeSpace, 1114, 1113},      {kSlotFileSystem, 1003, 1093},
    {kSlotSectorSize, 1005, 1095},     {kSlotSectorCount, 1006, 1094},
};

// Kept apart from the other captions: these six belong to exactly the slots that RkReadNandDetails
// fills.
constexpr RkPanelCaption kNandCaptions[] = {
    {1132, kIdChipSelects}, {1117, kIdManufacturer}, {1126, kIdCellType}, {1081, 0},
    {1079, kIdCapacity},    {1077, kIdPageSize},
};

constexpr std::uint64_t kLargeMediaBytes = 0x10000000;     // 256 MiB
constexpr std::uint64_t kFat32OnlyFreeBytes = 0x80000000;  // 2 GiB
constexpr double kFat32MinCapacityMb = 256.0;

// printf into a std::string; only this file's own fixed formats come here.
[[gnu::format(printf, 1, 2)]] std::string Format(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    // A va_list can be walked only once, so the measuring pass uses a copy and the writing pass
    // the original.
    std::va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (length > 0) {
        // One byte more than the text, because vsnprintf also writes a terminator; the second
        // resize cuts it off again. A length of 0 or a negative one, which reports an error,
        // leaves the result empty.
        out.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(out.data(), out.size(), format, args);
        out.resize(static_cast<std::size_t>(length));
    }
    va_end(args);
    return out;
}

// The shift drops the part below a whole MiB before the conversion: 1.5 GiB gives "1536(MB)", and
// anything under 1 MiB gives "0(MB)".
std::string Megabytes(std::uint64_t bytes) {
    return Format("%g(MB)", static_cast<double>(bytes >> 20));
}

// The result of the load is not checked, so a label that cannot be loaded does not stop the dump.
std::string Label(CRkResource& resource, int id) {
    std::string text;
    resource.LoadText(id, &text, kTextDisplay);
    return text;
}

}  // namespace

std::span<const RkPanelCaption> RkDetailsPanelCaptions() {
    return kPanelCaptions;
}

std::span<const RkPanelValue> RkDetailsPanelValues() {
    return kPanelValues;
}

std::span<const RkPanelCaption> RkNandPanelCaptions() {
    return kNandCaptions;
}

// The USB ids are padded to four digits each: 0x0A1B and 0x2C give "0A1B_002C".
void RkFillUpdaterDetails(RkDetailsTexts& texts, std::string_view programVersion,
                          std::string_view baseSdk, std::uint16_t vendorId, std::uint16_t productId,
                          std::uint32_t boundResources) {
    texts[kSlotProgramVersion] = programVersion;
    texts[kSlotBaseSdk] = baseSdk;
    texts[kSlotUsbIds] = Format("%04X_%04X", vendorId, productId);
    texts[kSlotBoundResources] = Format("%u", boundResources);
}

// A reading without a value leaves its slot untouched, so an earlier text stays there. The RAM
// sizes and the serial number are filled only for `advanced`, even when the readings hold them.
void RkFillDeviceDetails(RkDetailsTexts& texts, const RkDeviceReadings& readings, bool advanced) {
    if (readings.chipId) {
        texts[kSlotChipId] = Format("%04X", *readings.chipId);
    }
    if (readings.romRevision) {
        texts[kSlotRomRevision] = Format("0x%X", *readings.romRevision);
    }
    if (!advanced) {
        return;
    }
    if (readings.externalRamMb) {
        texts[kSlotExternalRam] = Format("%d(MB)", *readings.externalRamMb);
    }
    if (readings.virtualRamMb) {
        texts[kSlotVirtualRam] = Format("%d(MB)", *readings.virtualRamMb);
    }
    if (readings.serialNumber) {
        std::string serial;
        // Two digits a byte keep the leading zeros, so the bytes 0A 1F read "0A1F" and the text
        // has a fixed length for a given serial.
        for (std::uint8_t byte : *readings.serialNumber) {
            serial += Format("%02X", byte);
        }
        texts[kSlotSerialNumber] = std::move(serial);
    }
}

std::string_view RkMediaTypeName(int mediaType) {
    switch (mediaType) {
        case 0:
            return "NAND";
        case 1:
            return "MMC/SD";
        case 2:
            return "HDD";
        case 3:
            return "RAM";
        case 4:
            return "iNAND";
        default:
            return "Unknown";
    }
}

std::string_view RkFlashMakerName(std::uint8_t makerId) {
    switch (makerId) {
        case 0x07:
            return "Renesas";
        case 0x20:
            return "ST Micro";
        case 0x2C:
            return "Micron";
        case 0x45:
            return "Sandisk";
        case 0x89:
            return "Intel";
        case 0x98:
            return "Toshiba";
        case 0xAD:
            return "Hynix";
        case 0xEC:
            return "Samsung";
        default:
            return "Unknown";
    }
}

// Shows the upper six of the eight bytes, the first two set off by dots. The bytes are not padded:
// EC D7 94 7A 54 43 gives "ec.d7.947a5443", a byte 05 appears as "5", and an id of 0 gives
// "0.0.0000".
std::string RkNandIdText(std::uint64_t nandId) {
    const auto high = static_cast<std::uint32_t>(nandId >> 32);
    const auto low = static_cast<std::uint32_t>(nandId);
    return Format("%x.%x.%x%x%x%x", high >> 24, (high >> 16) & 0xFF, (high >> 8) & 0xFF,
                  high & 0xFF, low >> 24, (low >> 16) & 0xFF);
}

// Bits 10 and 11 of the upper half are bits 2 and 3 of the id's third byte. For 0x94 they hold 1,
// which gives "MLC<2>"; for 0 the text is "SLC".
std::string RkCellTypeText(std::uint64_t nandId) {
    const auto high = static_cast<std::uint32_t>(nandId >> 32);
    const unsigned levels = (high >> 10) & 3;
    return levels == 0 ? std::string("SLC") : Format("MLC<%u>", 2 * levels);
}

// The first byte ends up highest, the layout that RkNandIdText and RkCellTypeText take apart.
// Eight shifts of 8 bits fill the 64 exactly, so nothing is lost.
std::uint64_t RkNandIdValue(std::span<const std::uint8_t, 8> bytes) {
    std::uint64_t value = 0;
    for (std::uint8_t byte : bytes) {
        value = (value << 8) | byte;
    }
    return value;
}

std::int32_t RkMscNandQueries::GetChipSelects(std::uint32_t* out) {
    return m_device.GetChipSelectCount(out);
}

// The device call delivers 32 bits and only the lowest byte is passed on. On failure `out` is not
// written, so the caller's start value stands.
std::int32_t RkMscNandQueries::GetManufacturerId(std::uint8_t* out) {
    std::uint32_t id = 0;
    const RkResult r = m_device.GetNandManufacturerId(&id);
    if (r == RKERR_SUCCESS) {
        *out = static_cast<std::uint8_t>(id & 0xFF);
    }
    return r;
}

// Converts the raw bytes to the number the text functions expect, and likewise leaves `out` alone
// on failure.
std::int32_t RkMscNandQueries::GetNandId(std::uint64_t* out) {
    std::array<std::uint8_t, 8> bytes{};
    const RkResult r = m_device.GetNandId(&bytes);
    if (r == RKERR_SUCCESS) {
        *out = RkNandIdValue(bytes);
    }
    return r;
}

std::int32_t RkMscNandQueries::GetCapacity(std::uint64_t* out) {
    return m_device.GetMediaCapacity(out);
}

std::int32_t RkMscNandQueries::GetPageSize(std::uint32_t* out) {
    return m_device.GetMediaPageSize(out);
}

// Each query runs only if the ones before it succeeded; the first failure ends the reading, and
// slots further down keep their earlier texts. The returned capacity and page size are what was
// found up to that point.
RkNandDetails RkReadNandDetails(IRkNandQueries& queries, RkDetailsTexts& texts) {
    RkNandDetails found;
    std::uint32_t chipSelects = 0;
    if (queries.GetChipSelects(&chipSelects) != RKERR_SUCCESS) {
        return found;
    }
    std::uint8_t maker = 0;
    const RkResult makerRead = queries.GetManufacturerId(&maker);
    // Written after the maker has been asked for but before that result is tested, so the number
    // of chip selects is shown even when the maker cannot be read.
    texts[kSlotChipSelects] = Format("%d", static_cast<int>(chipSelects));
    if (makerRead != RKERR_SUCCESS) {
        return found;
    }
    texts[kSlotManufacturer] = RkFlashMakerName(maker);

    std::uint64_t nandId = 0;
    const RkResult idRead = queries.GetNandId(&nandId);
    // Unlike the maker, a failed id is still shown, as the texts for 0. Resetting it discards
    // whatever a failed query may have written.
    if (idRead != RKERR_SUCCESS) {
        nandId = 0;
    }
    texts[kSlotNandId] = RkNandIdText(nandId);
    texts[kSlotCellType] = RkCellTypeText(nandId);
    if (idRead != RKERR_SUCCESS) {
        return found;
    }

    std::uint64_t capacity = 0;
    const RkResult capacityRead = queries.GetCapacity(&capacity);
    // A failed capacity is treated the same way: "0(MB)" is shown, the result carries 0 and the
    // media does not count as large.
    if (capacityRead != RKERR_SUCCESS) {
        capacity = 0;
    }
    texts[kSlotMediaCapacity] = Format("%d(MB)", static_cast<int>(capacity >> 20));
    found.capacity = capacity;
    // Strictly greater, so media of exactly 256 MiB is not large. RkChooseFileSystems takes this
    // flag as a hint when the data area's own capacity gives nothing.
    found.largeMedia = capacity > kLargeMediaBytes;
    if (capacityRead != RKERR_SUCCESS) {
        return found;
    }

    std::uint32_t pageSize = 0;
    // A failure here costs only the page size, shown as "0"; the capacity already found is still
    // returned.
    if (queries.GetPageSize(&pageSize) != RKERR_SUCCESS) {
        pageSize = 0;
    }
    texts[kSlotPageSize] = Format("%d", static_cast<int>(pageSize));
    found.pageSize = pageSize;
    return found;
}

void RkFillDataAreaDetails(RkDetailsTexts& texts, const RkDataAreaValues& values) {
    texts[kSlotDataDrive] = values.drive;
    texts[kSlotFileSystem] = values.fileSystem;
    texts[kSlotSectorSize] = Format("%d", static_cast<int>(values.sectorSize));
    texts[kSlotSectorCount] = Format("0x%llX", static_cast<unsigned long long>(values.sectorCount));
    // Without space figures the capacity and free space slots keep what they held; the four slots
    // above are overwritten in either case.
    if (values.space) {
        texts[kSlotDataCapacity] = Megabytes(values.space->totalBytes);
        texts[kSlotFreeSpace] = Megabytes(values.space->freeBytes);
    }
}

// The default always comes first in the list, followed by FAT, FAT32 or both, and `selected` is
// the index of the entry to preselect. With 3 GiB free the list is default and FAT32, and FAT32 is
// selected at index 1 whatever was configured.
RkFileSystemChoice RkChooseFileSystems(const RkDataAreaValues& values, bool largeMedia,
                                       std::uint8_t configured) {
    // Unknown space counts as zero, which leads to the branch offering FAT and leaves the decision
    // on FAT32 to `largeMedia` and the sector count.
    const RkVolumeSpace space = values.space.value_or(RkVolumeSpace{});
    const double capacityMb = static_cast<double>(space.totalBytes >> 20);

    RkFileSystemChoice choice;
    choice.entries.push_back(kFsDefault);
    choice.configured = configured;
    if (space.freeBytes > kFat32OnlyFreeBytes) {
        choice.entries.push_back(kFsFat32);
        choice.configured = kFsFat32;
    } else {
        choice.entries.push_back(kFsFat);
        // The sectors are counted in 64 bits: a product that wrapped would hide FAT32 from an
        // area of 4 GiB or more.
        const std::uint64_t areaBytes = values.sectorSize * values.sectorCount;
        // Any one of three signs is enough: a known capacity of 256 MB, large media when the
        // capacity comes out as 0 MB, or the sectors' own product. 524288 sectors of 512 bytes
        // make exactly 0x10000000 and so qualify.
        const bool fat32 = capacityMb >= kFat32MinCapacityMb ||
                           (space.totalBytes >> 20 == 0 && largeMedia) ||
                           areaBytes >= kLargeMediaBytes;
        if (fat32) {
            choice.entries.push_back(kFsFat32);
        } else if (configured == kFsFat32) {
            // The configured system is not in the list in this case, so the choice moves to FAT,
            // which is; otherwise the search below would find no match.
            choice.configured = kFsFat;
        }
    }
    // If the configured system is not among the entries, `selected` keeps its initial value.
    for (std::size_t i = 0; i < choice.entries.size(); ++i) {
        if (choice.entries[i] == choice.configured) {
            choice.selected = i;
        }
    }
    return choice;
}

// Replaces the data area's figures with those of the volume as it is after the run. The drive's
// slot is not written and keeps its text.
void RkFillAfterRun(RkDetailsTexts& texts, const RkVolumeAfterRun& volume) {
    texts[kSlotFileSystem] = volume.fileSystem;
    texts[kSlotDataCapacity] = Megabytes(volume.space.totalBytes);
    texts[kSlotFreeSpace] = Megabytes(volume.space.freeBytes);
    texts[kSlotSectorSize] = Format("%d", static_cast<int>(volume.bytesPerSector));
    // Counted in 64 bits and shown whole: a large volume's sector count passes 32 bits.
    const std::uint64_t sectors =
        static_cast<std::uint64_t>(volume.sectorsPerCluster) * volume.totalClusters;
    texts[kSlotSectorCount] = Format("0x%llx", static_cast<unsigned long long>(sectors));
}

RkDetailsShown RkDetailsShownFor(RkDeviceMode mode) {
    switch (mode) {
        case RkDeviceMode::kModeHostlink:
        case RkDeviceMode::kModeUpdater:
            return {true, true};
        case RkDeviceMode::kModeLimited:
            return {false, true};
        default:
            return {false, false};
    }
}

// Asks for both versions first and falls back on the bound upgrade version when that fails or the
// mode is limited. `shown` is set only at the end, so a caller sees it only when the last query
// made has succeeded. A callback that is not set counts as a failed query.
RkVersionTexts RkReadVersions(const RkVersionQueries& queries, bool shortForm) {
    CRkVersionInfo current;
    CRkVersionInfo upgrade;
    RkVersionTexts out;
    out.result = queries.getVersions ? queries.getVersions(&current, &upgrade)
                                     : RKERR_DEVICE_NOT_INITIALIZED;
    // In limited mode a current version that was read successfully is kept, and only the upgrade
    // version is asked for again.
    if (out.result != RKERR_SUCCESS || queries.limitedMode) {
        if (out.result != RKERR_SUCCESS) {
            current = CRkVersionInfo();  // a failed query supplied nothing
        }
        // This result replaces the first one: when the fallback succeeds, the earlier failure is
        // no longer reported and the current version shows as a default-constructed one.
        out.result =
            queries.getBoundUpgrade ? queries.getBoundUpgrade(&upgrade) : RKERR_NOT_SUPPORTED;
        if (out.result != RKERR_SUCCESS) {
            return out;
        }
    }
    out.shown = true;
    out.current = RkVersionText(&current, shortForm);
    out.upgrade = RkVersionText(&upgrade, shortForm);
    return out;
}

// The callbacks hold the engine by reference, which is sound because they are used only within
// this call.
RkVersionTexts RkReadVersions(CRkUpdater& engine, bool shortForm) {
    RkVersionQueries queries;
    queries.getVersions = [&engine](CRkVersionInfo* current, CRkVersionInfo* upgrade) {
        return engine.GetVersions(current, upgrade);
    };
    queries.getBoundUpgrade = [&engine](CRkVersionInfo* upgrade) {
        return engine.GetUpgradeProductVersion(upgrade);
    };
    queries.limitedMode = engine.IsLimitedMode();
    return RkReadVersions(queries, shortForm);
}

// A null pointer is allowed and prints like a default-constructed version, so the list rows need
// no special case for a component without one.
std::string RkVersionText(const CRkVersionInfo* version, bool shortForm) {
    const CRkVersionInfo zero;
    const CRkVersionInfo& shown = version != nullptr ? *version : zero;
    return shortForm ? shown.ToShortString() : shown.ToString();
}

// Row i joins component i with entry i of both arrays, so the arrays must be in the order of the
// components. Either array may be null; its column then shows the default version in each row.
std::vector<RkVersionRow> RkBuildVersionRows(std::span<const RkComponentEntry> components,
                                             const CRkVersionInfoPtrArray* current,
                                             const CRkVersionInfoPtrArray* upgrade, bool shortForm,
                                             std::string_view currentDir) {
    std::vector<RkVersionRow> rows;
    rows.reserve(components.size());
    for (std::size_t i = 0; i < components.size(); ++i) {
        const auto index = static_cast<std::uint32_t>(i);
        const CRkVersionInfo* currentVersion =
            current != nullptr ? current->GetPtrAt(index) : nullptr;
        const CRkVersionInfo* upgradeVersion =
            upgrade != nullptr ? upgrade->GetPtrAt(index) : nullptr;

        RkVersionRow row;
        row.description = components[i].name;
        row.current = RkVersionText(currentVersion, shortForm);
        row.upgrade = RkVersionText(upgradeVersion, shortForm);
        // A bound upgrade gives the bare name in brackets, "< boot.bin >"; otherwise, and also
        // when there is no upgrade version, the row gives the path under `currentDir`.
        if (upgradeVersion != nullptr && upgradeVersion->IsBound()) {
            row.file = "< " + components[i].fileName + " >";
        } else {
            row.file = std::string(currentDir) + "/" + components[i].fileName;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// The last column takes what remains after rounding and the scroll bar, so the widths add up to
// the client width: 401 with a bar of 16 gives 200 and 185.
std::vector<RkListColumn> RkCurrentListColumns(int clientWidth, int scrollBarWidth) {
    const int half = clientWidth / 2;
    return {{kIdColumnDescription, half}, {kIdColumnVersion, clientWidth - half - scrollBarWidth}};
}

// The first two widths are cut to whole pixels and the file name gets the rest: 413 with a bar of
// 16 gives 111, 82 and 204.
std::vector<RkListColumn> RkUpgradeListColumns(int clientWidth, int scrollBarWidth) {
    const int description = static_cast<int>(clientWidth * 0.27);
    const int version = static_cast<int>(clientWidth * 0.2);
    return {{kIdColumnDescription, description},
            {kIdColumnVersion, version},
            {kIdColumnFilename, clientWidth - description - version - scrollBarWidth}};
}

// Reads only what the fill functions left in the slots, so they must have run before. A slot that
// was never filled still gives its line, with the label alone. Without `full` the dump has just
// the heading and the data area's lines.
std::vector<std::string> RkDetailsLogLines(const RkDetailsTexts& texts, bool full,
                                           const RkDumpChoices& choices, CRkResource& resource) {
    std::vector<std::string> lines;
    lines.emplace_back("Dumping Updater/Device details.");
    auto joined = [&](std::string_view label, std::string_view gap, RkDetailSlot slot) {
        std::string line = " ";
        line.append(label);
        line.append(gap);
        line.append(texts[slot]);
        lines.push_back(std::move(line));
    };
    auto labelled = [&](int id, std::string_view gap, RkDetailSlot slot) {
        joined(Label(resource, id), gap, slot);
    };
    auto yesNo = [](bool on) { return std::string(on ? ": Yes" : ": No"); };

    if (full) {
        labelled(kIdVersion, "", kSlotProgramVersion);
        labelled(kIdBaseSdk, " ", kSlotBaseSdk);
        joined("USB VID_PID:", "  ", kSlotUsbIds);
        labelled(kIdBoundResources, "", kSlotBoundResources);
        labelled(kIdChipId, "", kSlotChipId);
        labelled(kIdRomRevision, "", kSlotRomRevision);
        labelled(kIdExternalRam, "", kSlotExternalRam);
        labelled(kIdVirtualRam, "", kSlotVirtualRam);
        labelled(kIdSerial, "  ", kSlotSerialNumber);
        labelled(kIdMode, "", kSlotMode);

        labelled(kIdType, "  ", kSlotMediaType);
        labelled(kIdChipSelects, "  ", kSlotChipSelects);
        labelled(kIdManufacturer, "  ", kSlotManufacturer);
        labelled(kIdCellType, "  ", kSlotCellType);
        joined(kNandIdLabel, "  ", kSlotNandId);
        labelled(kIdCapacity, "  ", kSlotMediaCapacity);
        labelled(kIdPageSize, "  ", kSlotPageSize);

        lines.push_back(" " + choices.formatCaption + yesNo(choices.format));
        // The erase choice is logged only for the advanced options, and the language only when it
        // is enabled as well.
        if (choices.advanced) {
            lines.push_back(" " + choices.eraseCaption + yesNo(choices.erase));
            if (choices.languageEnabled) {
                lines.push_back(" " + Label(resource, kIdLanguage) + ": " + choices.language);
            }
        }
    }

    // The drive's own text serves as the label of the capacity, as it does on the panel.
    joined(texts[kSlotDataDrive], "  ", kSlotDataCapacity);
    labelled(kIdFreeSpace, "  ", kSlotFreeSpace);
    labelled(kIdFileSystem, "  ", kSlotFileSystem);
    labelled(kIdSectorSize, "  ", kSlotSectorSize);
    labelled(kIdSectorCount, "  ", kSlotSectorCount);
    return lines;
}
