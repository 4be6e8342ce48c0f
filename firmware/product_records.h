// The product's information records ("RKMPRESINFOTYPE", language 0x7F), all little-endian, and
// the map from image file names to bound firmware resources. Records are bound data: every
// count is checked against the record's size before anything is read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/resource_store.h"
#include "framework/result.h"

namespace rk {

inline constexpr std::uint32_t kRecLanguageIds = 150;       // u16[record 152]
inline constexpr std::uint32_t kRecBoundCount = 151;        // u32, shown as "Bound Resources:"
inline constexpr std::uint32_t kRecLanguageCount = 152;     // u32, 0 hides the language choice
inline constexpr std::uint32_t kRecFirmwareMap = 153;       // 264-byte entries[record 154]
inline constexpr std::uint32_t kRecFirmwareMapCount = 154;  // u32
inline constexpr std::uint32_t kRecAllowFiles = 155;        // u32, 0 allows only bound images
inline constexpr std::uint32_t kRecAppOption = 156;         // u32, dialog layout
inline constexpr std::uint32_t kRecRecoveryPolicy = 170;    // u32
inline constexpr std::uint32_t kRecEraseDefault = 171;      // u32
inline constexpr std::uint32_t kRecFormatDefault = 172;     // u32

// An entry of the firmware map: resource id (u32), language (u16), then the file name as
// UTF-16LE, zero-terminated, in a 258-byte field.
inline constexpr std::uint32_t kFirmwareMapEntrySize = 264;
inline constexpr std::uint32_t kFirmwareMapNameOffset = 6;
inline constexpr std::uint32_t kFirmwareMapNameUnits = (kFirmwareMapEntrySize - 6) / 2;

// The recovery package is found by fixed ids, not through the firmware map.
inline constexpr std::uint32_t kFirstRecoveryFileId = 160;
inline constexpr std::string_view kRecoveryFileNames[] = {
    "rkmp3rec.sys",    "rkmp3rec.inf",    "rkmp3rec.cat",
    "rkmp3recx64.sys", "rkmp3recx64.inf", "rkmp3recx64.cat",
};

struct RkFirmwareMapEntry {
    std::uint32_t resourceId = 0;
    std::uint16_t lang = 0;
    std::string name;  // UTF-8
};

// A 32-bit record: RKERR_FW_FILE_OPEN when it is not bound, RKERR_INCOMPLETE_DATA when its
// size is not four bytes.
RkResult ReadInfoRecordU32(const CRkResourceStore& store, std::uint32_t id, std::uint32_t* out);

// The language ids of record 150, as many as record 152 says. RKERR_INCOMPLETE_DATA when
// record 150 is shorter than that count.
RkResult ReadLanguageIds(const CRkResourceStore& store, std::vector<std::uint16_t>* out);

// Decodes `count` entries of a firmware map. Refuses (RKERR_INCOMPLETE_DATA, `out` emptied) a
// count the record is too short for, or a name without its terminator inside its field.
RkResult ParseFirmwareMap(std::span<const std::uint8_t> record, std::uint32_t count,
                          std::vector<RkFirmwareMapEntry>* out);
// Record 153 with the count of record 154.
RkResult ReadFirmwareMap(const CRkResourceStore& store, std::vector<RkFirmwareMapEntry>* out);

// The resource id that holds `fileName` in language `lang`: the recovery files by their fixed
// ids, anything else from the firmware map (the last matching entry wins). The map is searched
// in `lang`, then its primary language with the neutral sublanguage (lang & 0x3FF), then the
// invariant language 0x7F, as bound resources are. -1 when none.
std::int64_t FindBoundResourceId(const CRkResourceStore& store, std::string_view fileName,
                                 std::uint16_t lang);

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::span<const std::uint16_t> units);

}  // namespace rk
