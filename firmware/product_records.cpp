/*
 * Decodes little-endian records from a bound resource store and resolves file names to resource
 * ids. The lists have their length in a separate count record, which is read first and checked
 * against the list's size before any element is touched. The list readers empty their output
 * before anything can fail, so an error never leaves old entries behind. The name lookup tries a
 * fixed table first and then the decoded map, reporting any failure to read the map as not found.
 */
#include "firmware/product_records.h"

namespace rk {
namespace {

// Assembles the value byte by byte, so neither alignment nor host byte order matters. The caller
// must have made sure that four bytes exist at the offset.
std::uint32_t U32At(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) |
           static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

std::uint16_t U16At(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

// Expects a code point that is no surrogate and at most 0x10FFFF; Utf16ToUtf8 passes nothing else.
void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// Never fails: a surrogate without its partner becomes U+FFFD and uses up just that unit, so the
// character after it survives. The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
std::string Utf16ToUtf8(std::span<const std::uint16_t> units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint32_t unit = units[i];
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
            ++i;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

// The record must be exactly four bytes long. On failure the output keeps its previous value.
RkResult ReadInfoRecordU32(const CRkResourceStore& store, std::uint32_t id, std::uint32_t* out) {
    const RkBoundItem* item = store.Find(kInfoResType, id, kLangInvariant);
    if (item == nullptr) {
        return RKERR_FW_FILE_OPEN;
    }
    if (item->data.size() != 4) {
        return RKERR_INCOMPLETE_DATA;
    }
    *out = U32At(item->data, 0);
    return RKERR_SUCCESS;
}

RkResult ReadLanguageIds(const CRkResourceStore& store, std::vector<std::uint16_t>* out) {
    out->clear();
    std::uint32_t count = 0;
    if (RkResult rc = ReadInfoRecordU32(store, kRecLanguageCount, &count); rc != 0) {
        return rc;
    }
    // With a count of zero the list record is not looked up, so it may be absent.
    if (count == 0) {
        return RKERR_SUCCESS;
    }
    const RkBoundItem* item = store.Find(kInfoResType, kRecLanguageIds, kLangInvariant);
    if (item == nullptr) {
        return RKERR_FW_FILE_OPEN;
    }
    // Dividing the size avoids multiplying an unchecked count. A longer list is accepted and its
    // surplus ignored.
    if (item->data.size() / 2 < count) {
        return RKERR_INCOMPLETE_DATA;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        out->push_back(U16At(item->data, std::size_t{i} * 2));
    }
    return RKERR_SUCCESS;
}

RkResult ParseFirmwareMap(std::span<const std::uint8_t> record, std::uint32_t count,
                          std::vector<RkFirmwareMapEntry>* out) {
    out->clear();
    // Also guards the reserve below against a huge count from a damaged record. With 264-byte
    // entries, 600 bytes hold two, so a count of 3 is refused.
    if (record.size() / kFirmwareMapEntrySize < count) {
        return RKERR_INCOMPLETE_DATA;
    }
    // Entries collect in a local vector and move to the output only after the last one decodes, so
    // one bad entry yields an empty map rather than a partial one.
    std::vector<RkFirmwareMapEntry> entries;
    entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto entry =
            record.subspan(std::size_t{i} * kFirmwareMapEntrySize, kFirmwareMapEntrySize);
        std::vector<std::uint16_t> name;
        bool terminated = false;
        for (std::uint32_t u = 0; u < kFirmwareMapNameUnits; ++u) {
            const std::uint16_t unit = U16At(entry, kFirmwareMapNameOffset + std::size_t{u} * 2);
            if (unit == 0) {
                terminated = true;
                break;
            }
            name.push_back(unit);
        }
        // A name that fills its field without a zero unit rejects the whole map; a zero in the
        // first unit gives an empty name.
        if (!terminated) {
            return RKERR_INCOMPLETE_DATA;
        }
        entries.push_back({U32At(entry, 0), U16At(entry, 4), Utf16ToUtf8(name)});
    }
    *out = std::move(entries);
    return RKERR_SUCCESS;
}

RkResult ReadFirmwareMap(const CRkResourceStore& store, std::vector<RkFirmwareMapEntry>* out) {
    out->clear();
    std::uint32_t count = 0;
    if (RkResult rc = ReadInfoRecordU32(store, kRecFirmwareMapCount, &count); rc != 0) {
        return rc;
    }
    const RkBoundItem* item = store.Find(kInfoResType, kRecFirmwareMap, kLangInvariant);
    if (item == nullptr) {
        // A missing map is fine when the count says zero, but the count record itself must exist.
        return count == 0 ? RKERR_SUCCESS : RKERR_FW_FILE_OPEN;
    }
    return ParseFirmwareMap(item->data, count, out);
}

// A name in the fixed table gets its id from its position there, whatever the language, and hides
// a map entry of the same name. The 64-bit result keeps -1 distinct from every 32-bit id.
std::int64_t FindBoundResourceId(const CRkResourceStore& store, std::string_view fileName,
                                 std::uint16_t lang) {
    for (std::uint32_t i = 0; i < std::size(kRecoveryFileNames); ++i) {
        if (fileName == kRecoveryFileNames[i]) {
            return kFirstRecoveryFileId + i;
        }
    }
    std::vector<RkFirmwareMapEntry> map;
    if (ReadFirmwareMap(store, &map) != RKERR_SUCCESS) {
        return -1;
    }
    // The same language fallbacks as the resource lookup: images are usually bound only in the
    // invariant language, and the user's language must still find them.
    for (const std::uint16_t candidate :
         {lang, static_cast<std::uint16_t>(lang & 0x3FF), kLangInvariant}) {
        // Starts afresh for each candidate: language 0x0409 is tried as 0x0409, then as 0x0009,
        // then as the invariant language, and the first with a match decides.
        std::int64_t id = -1;
        for (const RkFirmwareMapEntry& entry : map) {
            if (entry.lang == candidate && entry.name == fileName) {
                // The scan goes on after a match, so among duplicate entries the last one wins.
                id = entry.resourceId;
            }
        }
        if (id >= 0) {
            return id;
        }
    }
    return -1;
}

}  // namespace rk
