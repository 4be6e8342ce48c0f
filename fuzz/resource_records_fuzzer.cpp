// Feeds arbitrary product records to their readers: the input is cut into the records the
// program reads (languages, counts, the firmware map, the 32-bit settings), bound into a store,
// and every reader must answer within what was bound.
#include <cstdint>
#include <span>
#include <vector>

#include "firmware/product_records.h"
#include "firmware/resource_store.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CRkFuzzInput input(std::span(data, size));
    rk::CRkResourceStore store;
    const std::uint32_t ids[] = {rk::kRecLanguageIds,      rk::kRecBoundCount,
                                 rk::kRecLanguageCount,    rk::kRecFirmwareMap,
                                 rk::kRecFirmwareMapCount, rk::kRecAllowFiles,
                                 rk::kRecAppOption,        rk::kRecRecoveryPolicy,
                                 rk::kRecEraseDefault,     rk::kRecFormatDefault};
    for (const std::uint32_t id : ids) {
        const std::uint8_t length = input.Byte();
        if (length == 0xFF) {
            continue;  // not bound
        }
        // The firmware map is long; its length byte counts whole entries and a remainder.
        const std::size_t bytes =
            id == rk::kRecFirmwareMap ? std::size_t{length} * 33 : std::size_t{length};
        const std::vector<std::uint8_t> record = input.Bytes(bytes);
        store.Add(rk::kInfoResType, id, rk::kLangInvariant, record);
    }

    for (const std::uint32_t id : ids) {
        std::uint32_t value = 0;
        const RkResult rc = rk::ReadInfoRecordU32(store, id, &value);
        const rk::RkBoundItem* item = store.Find(rk::kInfoResType, id, rk::kLangInvariant);
        RkFuzzCheck(rc != RKERR_SUCCESS || (item != nullptr && item->data.size() == 4));
    }
    std::vector<std::uint16_t> languages;
    if (rk::ReadLanguageIds(store, &languages) == RKERR_SUCCESS) {
        const rk::RkBoundItem* item =
            store.Find(rk::kInfoResType, rk::kRecLanguageIds, rk::kLangInvariant);
        RkFuzzCheck(languages.empty() ||
                    (item != nullptr && languages.size() * 2 <= item->data.size()));
    }
    std::vector<rk::RkFirmwareMapEntry> map;
    if (rk::ReadFirmwareMap(store, &map) == RKERR_SUCCESS) {
        for (const rk::RkFirmwareMapEntry& entry : map) {
            rk::FindBoundResourceId(store, entry.name, entry.lang);
            RkFuzzCheck(entry.name.size() <= rk::kFirmwareMapNameUnits * 3);
        }
    } else {
        RkFuzzCheck(map.empty());
    }

    // The rest as UTF-16 text.
    const std::span<const std::uint8_t> rest = input.Rest();
    std::vector<std::uint16_t> units(rest.size() / 2);
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<std::uint16_t>(rest[2 * i] | rest[2 * i + 1] << 8);
    }
    const std::string text = rk::Utf16ToUtf8(units);
    RkFuzzCheck(text.size() <= units.size() * 3);
    return 0;
}
