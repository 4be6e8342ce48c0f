#include "framework/resource.h"

#include <array>
#include <utility>

#include "framework/program_version.h"
#include "framework/text_format.h"

namespace {

// Result codes with a message of their own, and the string id of that message.
constexpr std::pair<RkResult, std::int32_t> kErrorMessages[] = {
    {RKERR_SUCCESS, 3108},
    {RKERR_NO_MEMORY, 3109},
    {RKERR_INVALID_POSITION, 3110},
    {RKERR_INVALID_REQUEST, 3111},
    {RKERR_INVALID_DRIVE_TYPE, 3112},
    {RKERR_NOT_SUPPORTED, 3113},
    {RKERR_INCOMPLETE_DATA, 3114},
    {RKERR_NO_RESPONSE, 3115},
    {RKERR_INVALID_MEDIA_INFO, 3116},
    {RKERR_INVALID_DRIVE_INFO, 3117},
    {RKERR_DATA_TOO_LARGE, 3118},
    {RKERR_FW_FILE_OPEN, 3119},
    {RKERR_FW_FILE_READ, 3120},
    {RKERR_FW_FILE_WRITE, 3121},
    {RKERR_NO_RECOVERY_DEVICE, 3122},
    {RKERR_CREATE_EVENT, 3123},
    {RKERR_DEVICE_TIMEOUT, 3124},
    {RKERR_OPEN_REGISTRY_KEY, 3125},
    {RKERR_NO_DRIVE_LETTER, 3126},
    {RKERR_ASPI_LOAD, 3127},
    {RKERR_ASPI_ENTRY, 3128},
    {RKERR_ASPI_INIT, 3129},
    {RKERR_DEVICE_NOT_FOUND, 3130},
    {RKERR_SCSI_COMMAND, 3131},
    {RKERR_INVALID_HANDLE, 3132},
    {RKERR_DEVICE_IO, 3133},
    {RKERR_DEVICE_NOT_INITIALIZED, 3134},
    {RKERR_UNSUPPORTED_OS, 3135},
    {RKERR_LOAD_TEXT, 3136},
    {RKERR_NULL_DRIVE, 3137},
    {RKERR_DRIVE_NOT_IN_TABLE, 3170},
    {RKERR_LOCK_DRIVE, 3150},
    {RKERR_UNLOCK_DRIVE, 3149},
    {RKERR_INVALID_GEOMETRY, 3174},
    {RKERR_GEOMETRY_CALC, 3175},
    {RKERR_GEOMETRY_CALC_ALT, 3176},
    {RKERR_READ_SECTOR, 3178},
    {RKERR_WRITE_SECTOR, 3179},
    {RKERR_UNKNOWN, 3177},
    {RKERR_INVALID_FILE_SYSTEM, 3180},
    {RKERR_DISMOUNT, 3195},
    {RKERR_LOAD_ICON, 3100},
    {RKERR_LOG_FILENAME_MISSING, 3197},
    {RKERR_MEDIA_NOT_INITIALIZED, 3210},
    {RKERR_SETUPAPI_LOAD, 3211},
    {RKERR_SETUPAPI_VERSION, 3212},
    {RKERR_CFGMGR_LOAD, 3213},
    {RKERR_CFGMGR_VERSION, 3214},
    {RKERR_SETUPDI_CLASS_DEVS, 3215},
    {RKERR_SETUPDI_PROPERTY, 3216},
    {RKERR_CFGMGR_API, 3217},
    {RKERR_CREATE_MUTEX, 3219},
    {RKERR_ACTIVATE_OTHER_INSTANCE, 3220},
    {RKERR_RECONNECT_DEVICE, 3221},
    {RKERR_VERSIONS_UNKNOWN, 3222},
    {RKERR_DRIVE_MAP, 3622},
    {RKERR_INVALID_DISK_INFO, 3623},
    {RKERR_VERIFY_FAILED, 3624},
    {RKERR_NOT_ADMIN, 3629},
    {RKERR_DELETE_SETTINGS, 3634},
    {RKERR_NEEDS_RECOVERY_MODE, 3647},
    {RKERR_IMAGE_UNUSABLE, 3680},
    {RKERR_MEDIA_TOO_SMALL, 3681},
    {RKERR_TABLE_UNREAD, 3682},
    {RKERR_VOLUMES_UNKNOWN, 3683},
    {RKERR_OTHER_PLAYERS_RUN, 3684},
    {RKERR_DATA_AREA_TOO_SMALL, 3685},
    {RKERR_LICENCE_SAVE, 3686},
    {RKERR_LICENCE_RESTORE, 3687},
};

// Codes the player reports in its sense data (ASC * 256 + ASCQ): runs of consecutive codes that
// have consecutive string ids. The high byte names the player's subsystem.
struct DeviceCodeRun {
    std::uint16_t firstCode;
    // Inclusive, so a run of one code has firstCode equal to lastCode.
    std::uint16_t lastCode;
    // Id of firstCode; later codes add their distance from it, so 0x0203 in the media run gives
    // 3238 + 3 = 3241.
    std::int32_t firstId;
};
// Runs must not overlap, because the map keeps the first id entered for a code. Widening a run
// also claims more ids: 0x0101 to 0x010F takes the fifteen ids 3223 to 3237, and the next run
// starts at 3238.
constexpr DeviceCodeRun kDeviceMessages[] = {
    {0x0101, 0x010F, 3223},                          // drive
    {0x0200, 0x020D, 3238},                          // media
    {0x0210, 0x0210, 3252}, {0x0301, 0x0303, 3253},  // nand, multi-write
    {0x0401, 0x0428, 3256},                          // nand data drive
    {0x0500, 0x0515, 3296},                          // nand hal
    {0x0000, 0x0000, 3318},  // ECC computed (a success the player reports like an error)
    {0x0516, 0x051A, 3319}, {0x0600, 0x060D, 3324},  // mmc media
    {0x0700, 0x0704, 3338},                          // mmc data drive
    {0x0800, 0x0805, 3343},                          // mmc hal
    {0x0810, 0x0813, 3349}, {0x0820, 0x0824, 3353}, {0x0830, 0x0849, 3358},
    {0x0850, 0x0855, 3384}, {0x0860, 0x0879, 3390}, {0x0880, 0x0885, 3416},
};

// Progress status texts that name no drive: operation code -> string id.
constexpr std::pair<int, std::int32_t> kProgressTexts[] = {
    {2, 3163},  {3, 3164},  {4, 3648},  {5, 3173},  {6, 3166},  {51, 3138}, {52, 3167},
    {53, 3181}, {54, 3182}, {55, 3183}, {67, 3194}, {68, 3165}, {69, 3172}, {70, 3218},
    {71, 3168}, {72, 3169}, {73, 3638}, {74, 3639}, {75, 3642}, {76, 3643}, {77, 3639},
    {78, 3644}, {79, 3645}, {80, 3646}, {81, 3649}, {82, 3702}, {83, 3703},
};
constexpr std::int32_t kIdErasingDrive = 3171;  // "Erasing: %s"
constexpr std::int32_t kIdWritingDrive = 3196;  // "Writing: %s"
constexpr std::int32_t kIdFatAreaFirst = 3184;  // "Writing FAT Area 1" .. 10

constexpr std::string_view kMissingTextNotice = "failed to load string";

}  // namespace

// The numbers given to the two maps are starting bucket counts, not limits on their entries.
CRkResource::CRkResource(IRkProductTexts* product, std::span<const RkStringTable> tables,
                         std::uint16_t userLangId)
    : m_errorMap(62),
      m_deviceErrorMap(199),
      m_pConfigInfo(product),
      m_tables(tables),
      m_userLangId(userLangId),
      m_logLangId(userLangId) {
    for (const auto& [code, id] : kErrorMessages) {
        m_errorMap.emplace(code, id);
    }
    for (const DeviceCodeRun& run : kDeviceMessages) {
        // The counter is wider than the 16-bit codes, so a run ending at 0xFFFF would still end
        // the loop instead of wrapping to 0.
        for (std::uint32_t code = run.firstCode; code <= run.lastCode; ++code) {
            m_deviceErrorMap.emplace(code,
                                     run.firstId + static_cast<std::int32_t>(code - run.firstCode));
        }
    }
}

// Sets the error on this object first, since SaveStatus is handed the object itself. Returns
// `code` so that callers can fail in one statement.
RkResult CRkResource::Fail(RkResult code, std::uint32_t systemError) {
    SetError(code, systemError);
    if (m_pErrorRecord != nullptr) {
        m_pErrorRecord->SaveStatus(*this);
    }
    return code;
}

RkResult CRkResource::GetErrorText(RkResult code, std::string* out, int flavour) {
    const auto it = m_errorMap.find(code);
    if (it == m_errorMap.end()) {
        out->clear();
        return RKERR_UNDEFINED_ERROR;
    }
    return LoadText(it->second, out, flavour);
}

// Looks up in the user's language for both flavours; the flavour matters only for the system
// description added to string 3209.
RkResult CRkResource::LoadText(int stringId, std::string* out, int flavour) {
    return LoadTextImpl(stringId, m_userLangId, out, flavour);
}

RkResult CRkResource::LoadTextInLanguage(int stringId, std::uint16_t langId, std::string* out) {
    return LoadTextImpl(stringId, langId, out, kTextDisplay);
}

RkResult CRkResource::LoadTextImpl(int stringId, std::uint16_t langId, std::string* out,
                                   int flavour) {
    const auto text = RkFindString(m_tables, stringId, langId);
    out->assign(text.value_or(std::string_view{}));

    if (stringId >= kFirstBoxedId && stringId <= kLastBoxedId) {
        if (!text) {
            if (m_notice) {
                m_notice(kMissingTextNotice);
            }
            return Fail(RKERR_LOAD_TEXT, 0);
        }
        return RKERR_SUCCESS;
    }

    if (stringId == kIdOsError) {
        const std::uint32_t sysCode = m_pErrorRecord != nullptr ? m_pErrorRecord->GetSysCode() : 0;
        if (sysCode == 0) {
            // The failure was no system call's (the player refused a command, say): there is
            // no system error to report, and "reported error: Success" would mislead.
            out->clear();
            return RKERR_SUCCESS;
        }
        // Appended even when the entry itself is missing.
        IRkSystemErrorTexts* texts =
            m_pSystemTexts != nullptr ? m_pSystemTexts : &CRkErrnoTexts::Instance();
        const std::uint16_t lang = flavour == kTextLog ? m_logLangId : kRkLangUserDefault;
        texts->Describe(sysCode, lang, out);
    }

    if (!text) {
        return Fail(RKERR_LOAD_TEXT, 0);
    }

    if (stringId == kIdInitializing1 || stringId == kIdInitializing2) {
        std::string title;
        GetProductTitle(&title);
        if (RkPrimaryLanguage(m_userLangId) == kRkLangKorean) {
            *out = title + " " + *out + "...";
        } else {
            *out = *out + " " + title + "...";
        }
    }
    return RKERR_SUCCESS;
}

// An unknown code still yields text, that of string 3621, but returns RKERR_UNDEFINED_SENSE_CODE
// whether or not that string loaded. A known code returns the result of its load.
RkResult CRkResource::GetDeviceErrorText(std::uint16_t deviceCode, std::string* out, int flavour) {
    const auto it = m_deviceErrorMap.find(deviceCode);
    const bool known = it != m_deviceErrorMap.end();
    std::string text;
    const RkResult loaded = LoadText(known ? it->second : kIdUndefinedSense, &text, flavour);
    *out = std::move(text);
    return known ? loaded : RKERR_UNDEFINED_SENSE_CODE;
}

// Unlike LoadText, leaves `*out` untouched on failure, so a caller can preset a default there.
RkResult CRkResource::GetText(int stringId, std::string* out) {
    std::string text;
    const RkResult r = LoadText(stringId, &text, kTextDisplay);
    if (r == RKERR_SUCCESS) {
        *out = std::move(text);
    }
    return r;
}

// Writes `*out` only on success. The configured name is fetched first, and its failure ends the
// call even if a translation exists.
RkResult CRkResource::GetDriveName(std::uint8_t entry, std::string* out) {
    if (m_pConfigInfo == nullptr) {
        return RKERR_INVALID_DRIVE_INFO;
    }
    std::string name;
    const RkResult found = m_pConfigInfo->GetDriveDisplayName(entry, &name);
    if (found != RKERR_SUCCESS) {
        return found;
    }
    // The translation stands in for the configured name only where the tables have it.
    if (const int id = m_pConfigInfo->GetDriveNameId(entry); id != 0) {
        // Asks the tables directly instead of through LoadText, so a missing translation is not
        // recorded as an error. The lookup falls back to English, so an English entry also wins
        // over the configured name.
        if (const auto text = RkFindString(m_tables, id, m_userLangId); text && !text->empty()) {
            name.assign(*text);
        }
    }
    *out = std::move(name);
    return RKERR_SUCCESS;
}

// A failed name lookup leaves `*out` as it was, whereas a missing format text empties it and
// returns the load error. Only the low 8 bits of `entry` are used, so 256 would mean entry 0.
RkResult CRkResource::NamedDriveText(int stringId, int entry, std::string* out, int flavour) {
    std::string name;
    const RkResult found = GetDriveName(static_cast<std::uint8_t>(entry & 0xFF), &name);
    if (found != RKERR_SUCCESS) {
        return found;
    }
    std::string format;
    const RkResult r = LoadText(stringId, &format, flavour);
    *out = RkFormatText(format, {name});
    return r;
}

// Ranges of operation codes carry a drive or area number in their offset; the remaining codes are
// looked up in kProgressTexts. A code found in neither, such as 18 or 56, gives an empty text and
// still succeeds.
RkResult CRkResource::GetProgressText(int operation, std::string* out, int flavour) {
    const int firstApp = m_pConfigInfo != nullptr ? m_pConfigInfo->GetFirstAppDriveEntry() : 0;
    // Operations 8 to 17 mean drive-table entries 1 to 10: operation 9 erases entry 9 - 7 = 2.
    // Writing follows the same pattern from 19.
    if (operation >= 8 && operation <= 17) {
        return NamedDriveText(kIdErasingDrive, operation - 7, out, flavour);
    }
    if (operation >= 19 && operation <= 28) {
        return NamedDriveText(kIdWritingDrive, operation - 18, out, flavour);
    }
    // These count from the product's first application drive, starting at offset 0: operation 32
    // is entry firstApp + 2. Without a product firstApp is 0, but NamedDriveText then fails before
    // using any name.
    if (operation >= 30 && operation <= 39) {
        return NamedDriveText(kIdErasingDrive, firstApp + operation - 30, out, flavour);
    }
    if (operation >= 41 && operation <= 50) {
        return NamedDriveText(kIdWritingDrive, firstApp + operation - 41, out, flavour);
    }
    // Operation 60 gives string 3184 + 3 = 3187, the fourth FAT area.
    if (operation >= 57 && operation <= 66) {
        return LoadText(kIdFatAreaFirst + operation - 57, out, flavour);
    }
    for (const auto& [op, id] : kProgressTexts) {
        if (op == operation) {
            return LoadText(id, out, flavour);
        }
    }
    out->clear();
    return RKERR_SUCCESS;
}

RkResult CRkResource::GetProductTitle(std::string* out) {
    if (m_pConfigInfo == nullptr) {
        return RKERR_LOAD_TEXT;
    }
    return m_pConfigInfo->GetProductTitle(m_userLangId, out);
}

// The version is written even when its label is missing; the result then reports the failed label.
RkResult CRkResource::GetVersionText(std::string* out) {
    std::string label;
    const RkResult r = LoadText(kIdVersion, &label, kTextDisplay);
    std::string version;
    GetProgramVersion(&version);
    *out = label + version;
    return r;
}

RkResult CRkResource::GetProgramVersion(std::string* out) {
    std::string version(kRkProgramVersionRecord);
    for (std::size_t pos = version.find(", "); pos != std::string::npos;
         pos = version.find(", ", pos)) {
        version.replace(pos, 2, ".");
        ++pos;
    }
    *out = std::move(version);
    return RKERR_SUCCESS;
}

RkResult CRkResource::LoadIconById(int /*iconId*/, const RkIconImage** out) {
    // The icon images arrive with the user interface; until then there is nothing to load.
    *out = nullptr;
    return Fail(RKERR_LOAD_ICON, 0);
}
