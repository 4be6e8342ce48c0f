// What the text catalogue needs from the product configuration: the product title and the
// display names of the drive table (with the string ids of their translations). The configuration
// implements it; tests give their own.
#pragma once

#include <cstdint>
#include <string>

#include "framework/result.h"

class IRkProductTexts {
public:
    IRkProductTexts() = default;
    IRkProductTexts(const IRkProductTexts&) = default;
    IRkProductTexts& operator=(const IRkProductTexts&) = default;
    virtual ~IRkProductTexts() = default;

    // The product title in the given UI language; a failure code leaves `out` alone.
    virtual RkResult GetProductTitle(std::uint16_t uiLangId, std::string* out) = 0;
    // Display name of drive-table entry `entry`: RKERR_INVALID_DRIVE_INFO for an entry past the
    // table, RKERR_INVALID_DRIVE_TYPE for an entry that is neither a system nor a hidden data
    // drive; `out` is left alone on failure.
    virtual RkResult GetDriveDisplayName(std::uint8_t entry, std::string* out) = 0;
    // String id of the translated display name of entry `entry` (the catalogue's English entry
    // is the display name itself), 0 when it has none: its display name then stands in every
    // language.
    virtual int GetDriveNameId(std::uint8_t /*entry*/) { return 0; }
    // Entry number of the first application image (tag 0x50), or 0 when there is none.
    virtual std::uint8_t GetFirstAppDriveEntry() = 0;
};
