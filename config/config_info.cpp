/*
 * Answers what the rest of the program asks about this product: its fixed names, its USB ids and
 * the layout of the player's media. The layout is the constant table gDriveArray, and a drive is
 * named by its position there; the tag searches yield such a position, which the index getters
 * then take. The drive getters report failure by result code and leave their output unwritten. The
 * about texts, product name and title come from the catalogue in m_pResource instead, and fail
 * while that is null.
 */
#include "config/config_info.h"

#include <cstdio>

#include "config/product_ids.h"
#include "framework/resource.h"

namespace {

constexpr std::string_view kProgramFileName = "RkUpdaterApp.exe";
constexpr std::string_view kVendorString = "ZUMA";
constexpr std::string_view kProductString = "HALCYRA";
constexpr std::string_view kManufacturerName = "Zuma Corporation";
constexpr std::string_view kSdkString = "SDK5.000 (Persistent Data, 3x firmware, no resources)";
constexpr std::string_view kRecoveryFolderName = "recover";

constexpr std::uint8_t kTypeData = 0;
constexpr std::uint8_t kTypeSystem = 1;
constexpr std::uint8_t kTypeHiddenData = 2;
constexpr std::uint8_t kTypeNonVolatile = 3;

// The player's media as this product lays it out.
constexpr DriveTableEntry gDriveArray[CRkConfigInfo::kDriveTableCount] = {
    {"", "Data Drive", kTypeData, 0x0A, 0, 0, 0},
    {"", "Janus Drive", kTypeHiddenData, 0x0B, 0, 0, 0},
    {"", "Persistent Data", kTypeHiddenData, 0x0C, 0, 0, 0},
    {"firmware.sb", "Application Image 1", kTypeSystem, 0x50, 1, 0, 0},
    {"firmware.sb", "Application Image 2", kTypeSystem, 0x60, 1, 0, 0},
    {"firmware.sb", "Application Image 3", kTypeSystem, 0x70, 1, 0, 0},
    {"updater.sb", "Updater", kTypeSystem, 0xFF, 0, 0, 0},
};

// The string ids of the drive table's names, entry by entry (0: not translated). The English
// table holds each name exactly as the drive table gives it.
constexpr int kDriveNameIds[CRkConfigInfo::kDriveTableCount] = {0,    3664, 3665, 3666,
                                                                3667, 3668, 3669};

// Decides which entries the text getters answer for. The Data entry has a description in the table
// too, but only GetDumpText shows it.
bool HasName(std::uint8_t type) {
    return type == kTypeSystem || type == kTypeHiddenData;
}

// Each text is 14 characters wide so that the quoted names in the dump line up; a new type needs
// the same width.
const char* PaddedTypeName(std::uint8_t type) {
    switch (type) {
        case kTypeData:
            return "Data_t,       ";
        case kTypeSystem:
            return "System_t,     ";
        case kTypeHiddenData:
            return "HiddenData_t, ";
        case kTypeNonVolatile:
            return "NonVolatile_t,";
        default:
            return "Unknown_t,    ";
    }
}

}  // namespace

// The pointer leads into the constant table and stays valid for the whole run; an index past the
// end gives null, which callers must test before use.
const DriveTableEntry* CRkConfigInfo::GetDriveEntry(std::uint8_t index) {
    return index < kDriveTableCount ? &gDriveArray[index] : nullptr;
}

RkResult CRkConfigInfo::GetProgramFileName(std::string* out) const {
    *out = kProgramFileName;
    return RKERR_SUCCESS;
}

RkResult CRkConfigInfo::GetVendorString(std::string* out) const {
    *out = kVendorString;
    return RKERR_SUCCESS;
}

RkResult CRkConfigInfo::GetProductString(std::string* out) const {
    *out = kProductString;
    return RKERR_SUCCESS;
}

RkResult CRkConfigInfo::GetManufacturerName(std::string* out) const {
    *out = kManufacturerName;
    return RKERR_SUCCESS;
}

RkResult CRkConfigInfo::GetUsbIds(std::uint16_t* vendorId, std::uint16_t* productId) const {
    *vendorId = rk::product::kUsbVendorId;
    *productId = rk::product::kUsbProductId;
    return RKERR_SUCCESS;
}

RkResult CRkConfigInfo::GetRecoveryUsbIds(std::uint16_t* vendorId, std::uint16_t* productId) const {
    *vendorId = rk::product::kRecoveryVendorId;
    *productId = rk::product::kRecoveryProductId;
    return RKERR_SUCCESS;
}

// 0 means there is no such id. The sign is tested before the cast to size_t, which would turn -1
// into a huge index.
std::uint16_t CRkConfigInfo::GetHidRecoveryProductId(int index) const {
    if (index < 0 || index >= static_cast<int>(rk::product::kHidRecoveryProductIds.size())) {
        return 0;
    }
    return rk::product::kHidRecoveryProductIds[static_cast<std::size_t>(index)];
}

RkResult CRkConfigInfo::GetSdkString(std::string* out) const {
    *out = kSdkString;
    return RKERR_SUCCESS;
}

RkResult CRkConfigInfo::GetRecoveryFolderName(std::string* out) const {
    *out = kRecoveryFolderName;
    return RKERR_SUCCESS;
}

std::uint16_t CRkConfigInfo::GetFirstGenBChipId() const {
    return rk::product::kFirstGenBChipId;
}

RkResult CRkConfigInfo::GetVolumeLabel(std::string* out) const {
    if (kProductString.empty()) {
        return RKERR_NOT_SUPPORTED;
    }
    *out = kProductString;
    return RKERR_SUCCESS;
}

// Shared by the three getters below. Without a catalogue they fail with RKERR_LOAD_TEXT; otherwise
// the catalogue's own result code is passed on.
RkResult CRkConfigInfo::LoadProductText(int stringId, std::string* out) {
    if (m_pResource == nullptr) {
        return RKERR_LOAD_TEXT;
    }
    return m_pResource->GetText(stringId, out);
}

RkResult CRkConfigInfo::GetAboutNotice(std::string* out) {
    return LoadProductText(kIdAboutNotice, out);
}

RkResult CRkConfigInfo::GetAboutCaption(std::string* out) {
    return LoadProductText(kIdAboutCaption, out);
}

RkResult CRkConfigInfo::GetProductName(std::string* out) {
    return LoadProductText(kIdProductName, out);
}

// The caller picks the language here, unlike in the getters above. The title is loaded into a
// local string first, so `out` keeps its old value on failure.
RkResult CRkConfigInfo::GetProductTitle(std::uint16_t uiLangId, std::string* out) {
    if (m_pResource == nullptr) {
        return RKERR_LOAD_TEXT;
    }
    std::string text;
    const RkResult r = m_pResource->LoadTextInLanguage(kIdProductTitle, uiLangId, &text);
    if (r == RKERR_SUCCESS) {
        *out = std::move(text);
    }
    return r;
}

// The Updater is a System entry too, but its tag 0xFF keeps it out, so the count is 3: the
// application images tagged 0x50, 0x60 and 0x70.
int CRkConfigInfo::GetSystemDriveCount() const {
    int n = 0;
    for (const DriveTableEntry& e : gDriveArray) {
        n += (e.driveType == kTypeSystem && e.tag != 0xFF) ? 1 : 0;
    }
    return n;
}

int CRkConfigInfo::GetDataDriveCount() const {
    int n = 0;
    for (const DriveTableEntry& e : gDriveArray) {
        n += e.driveType == kTypeData ? 1 : 0;
    }
    return n;
}

int CRkConfigInfo::GetHiddenDataDriveCount() const {
    int n = 0;
    for (const DriveTableEntry& e : gDriveArray) {
        n += e.driveType == kTypeHiddenData ? 1 : 0;
    }
    return n;
}

RkResult CRkConfigInfo::GetDriveType(std::uint8_t index, std::uint8_t* out) const {
    const DriveTableEntry* e = GetDriveEntry(index);
    if (e == nullptr) {
        return RKERR_INVALID_DRIVE_INFO;
    }
    *out = e->driveType;
    return RKERR_SUCCESS;
}

RkResult CRkConfigInfo::GetDriveTag(std::uint8_t index, std::uint8_t* out) const {
    const DriveTableEntry* e = GetDriveEntry(index);
    if (e == nullptr) {
        return RKERR_INVALID_DRIVE_INFO;
    }
    *out = e->tag;
    return RKERR_SUCCESS;
}

// The table holds KB and the result is bytes in 32 bits, so an entry of 0x400000 KB (4 GiB) or
// more would not fit.
RkResult CRkConfigInfo::GetDriveSize(std::uint8_t index, std::uint32_t* out) const {
    const DriveTableEntry* e = GetDriveEntry(index);
    if (e == nullptr) {
        return RKERR_INVALID_DRIVE_INFO;
    }
    *out = e->sizeKb * 1024u;
    return RKERR_SUCCESS;
}

namespace {

// A text field of a drive-table entry; only System and HiddenData entries carry names.
RkResult EntryText(const DriveTableEntry* e, std::string_view DriveTableEntry::*field,
                   std::string* out) {
    // The two failures tell the caller different things: RKERR_INVALID_DRIVE_INFO is an index past
    // the table, RKERR_INVALID_DRIVE_TYPE an existing entry whose type carries no names.
    if (e == nullptr) {
        return RKERR_INVALID_DRIVE_INFO;
    }
    if (!HasName(e->driveType)) {
        return RKERR_INVALID_DRIVE_TYPE;
    }
    *out = e->*field;
    return RKERR_SUCCESS;
}

}  // namespace

RkResult CRkConfigInfo::GetDriveFileName(std::uint8_t index, std::string* out) const {
    return EntryText(GetDriveEntry(index), &DriveTableEntry::fileName, out);
}

RkResult CRkConfigInfo::GetDriveDescription(std::uint8_t index, std::string* out) const {
    return EntryText(GetDriveEntry(index), &DriveTableEntry::description, out);
}

// kDriveNameIds runs parallel to gDriveArray, so adding or moving a drive means changing both.
// Entry 3, Application Image 1, gives 3666; the Data entry and an index past the end give 0.
int CRkConfigInfo::GetDriveNameId(std::uint8_t entry) {
    const DriveTableEntry* e = GetDriveEntry(entry);
    return e != nullptr && HasName(e->driveType) ? kDriveNameIds[entry] : 0;
}

RkResult CRkConfigInfo::FindTag(std::uint8_t tag, std::uint8_t* out) const {
    const std::uint8_t index = FindEntryByTag(tag);
    if (index == kNoEntry) {
        return RKERR_INVALID_DRIVE_TYPE;
    }
    *out = index;
    return RKERR_SUCCESS;
}

// Either tag marks the updater, and the first match wins; in this table that is 0xFF at index 6.
RkResult CRkConfigInfo::FindUpdaterEntry(std::uint8_t* out) const {
    for (std::uint8_t i = 0; i < kDriveTableCount; ++i) {
        if (gDriveArray[i].tag == 0xFF || gDriveArray[i].tag == 0xFE) {
            *out = i;
            return RKERR_SUCCESS;
        }
    }
    return RKERR_INVALID_DRIVE_TYPE;
}

// None of the drives listed in the table has tag 0, so with them this gives
// RKERR_INVALID_DRIVE_TYPE and leaves `out` alone.
RkResult CRkConfigInfo::FindNullTagEntry(std::uint8_t* out) const {
    return FindTag(0x00, out);
}

RkResult CRkConfigInfo::FindFirstAppEntry(std::uint8_t* out) const {
    return FindTag(0x50, out);
}

// The lowest index wins if two entries share a tag, so a later one could not be found; tags need
// to stay unique.
std::uint8_t CRkConfigInfo::FindEntryByTag(std::uint8_t tag) const {
    for (std::uint8_t i = 0; i < kDriveTableCount; ++i) {
        if (gDriveArray[i].tag == tag) {
            return i;
        }
    }
    return kNoEntry;
}

// Relies on the table holding tag 0x50, now at index 3. Without it the preset 0 would be returned,
// which is the position of the Data entry.
std::uint8_t CRkConfigInfo::GetFirstAppDriveEntry() {
    std::uint8_t index = 0;
    FindFirstAppEntry(&index);
    return index;
}

std::string CRkConfigInfo::GetDumpText() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "gDriveArray[%d]\n\n", static_cast<int>(kDriveTableCount));
    std::string out = buf;
    for (const DriveTableEntry& e : gDriveArray) {
        // Only short pieces pass through buf, this one being 22 characters; description and file
        // name are appended straight to `out`, so buf does not limit their length.
        std::snprintf(buf, sizeof buf, "[0x%02X] %s ", static_cast<unsigned>(e.tag),
                      PaddedTypeName(e.driveType));
        out += buf;
        out += '"';
        out += e.description;
        out += "\", <";
        out += e.fileName;
        out += ">, <";
        // A size given in the table is printed in hex KB. Otherwise Data entries, and HiddenData
        // entries without a file, show 0 and the others file_size, so the Updater's line ends with
        // <updater.sb>, <file_size>.
        if (e.sizeKb != 0) {
            std::snprintf(buf, sizeof buf, "0x%X KB", static_cast<unsigned>(e.sizeKb));
            out += buf;
        } else if (e.driveType == kTypeData ||
                   (e.driveType == kTypeHiddenData && e.fileName.empty())) {
            out += "0";
        } else {
            out += "file_size";
        }
        out += ">\n";
    }
    return out;
}
