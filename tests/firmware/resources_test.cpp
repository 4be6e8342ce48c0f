/*
 * Checks how items bound into the program are found and decoded: a store keyed by type, id and
 * language, and above it the records that map firmware file names to resource ids. Some tests read
 * ProgramResources(), others fill a local store with records laid out byte by byte by the helpers
 * here, so the expected layout does not depend on the parser being tested. FindBoundResourceId
 * joins the two layers, since the id it returns for a name and language is the one then looked up
 * under the firmware type. Refusal cases also check what is left in the caller's output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/fw_image.h"
#include "firmware/gen/sample_images.h"
#include "firmware/product_records.h"
#include "firmware/resource_store.h"

namespace rk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Lowest byte first whatever the host's byte order: U32(1000) gives E8 03 00 00.
Bytes U32(std::uint32_t v) {
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

// A firmware-map entry laid out by hand: id, language, UTF-16LE name in a 258-byte field.
Bytes MapEntry(std::uint32_t id, std::uint16_t lang, std::u16string_view name) {
    Bytes entry = U32(id);
    entry.push_back(std::uint8_t(lang));
    entry.push_back(std::uint8_t(lang >> 8));
    for (char16_t unit : name) {
        entry.push_back(std::uint8_t(unit));
        entry.push_back(std::uint8_t(unit >> 8));
    }
    // The zero fill also supplies the name's terminator. A name of 129 units takes all 258 bytes
    // and leaves no room for one, which the malformed-record test relies on.
    entry.resize(kFirmwareMapEntrySize, 0);
    return entry;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

TEST(ResourceStore, LanguageFallback) {
    CRkResourceStore store;
    store.Add(kFirmwareResType, 1, 0x7F, Bytes{1});
    store.Add(kFirmwareResType, 1, 0x000A, Bytes{2});  // Spanish, neutral sublanguage
    store.Add(kFirmwareResType, 1, 0x0C0A, Bytes{3});  // Spanish, one country
    store.Add(kInfoResType, 1, 0x0409, Bytes{4});
    struct Case {
        std::uint16_t lang;
        int expected;
    };
    // The expected values fix the search order: exact language, then the primary language in the
    // low ten bits, then 0x7F. 0x080A has no item, but 0x080A & 0x3FF is 0x000A, so it gets 2;
    // 0x0409 reduces to 0x0009, which is absent too, and ends at the invariant 1.
    for (const Case& c :
         {Case{0x0C0A, 3}, Case{0x080A, 2}, Case{0x000A, 2}, Case{0x0409, 1}, Case{0x7F, 1}}) {
        const RkBoundItem* item = store.Find(kFirmwareResType, 1, c.lang);
        ASSERT_NE(item, nullptr) << std::hex << c.lang;
        EXPECT_EQ(item->data[0], c.expected) << std::hex << c.lang;
    }
    // The same language that Find resolved to the invariant item gives null here, because
    // FindExact does not fall back.
    EXPECT_EQ(store.FindExact(kFirmwareResType, 1, 0x0409), nullptr);
    EXPECT_EQ(store.Find(kFirmwareResType, 2, 0x0C0A), nullptr);
    EXPECT_EQ(store.Find("RKMPFWRESTYP", 1, 0x7F), nullptr);
    // No invariant copy: a language without its own item finds nothing.
    EXPECT_EQ(store.Find(kInfoResType, 1, 0x0407), nullptr);
}

TEST(ProductRecords, BoundValuesOfThisProduct) {
    const CRkResourceStore& store = ProgramResources();
    struct Case {
        std::uint32_t id;
        std::uint32_t value;
    };
    for (const Case& c : {Case{151, 8}, Case{152, 1}, Case{154, 2}, Case{155, 1}, Case{156, 1},
                          Case{170, 0}, Case{171, 0}, Case{172, 0}}) {
        // Differs from the expected values, so a read that reports success without storing
        // anything fails the next check, even for records that hold 0.
        std::uint32_t value = 0xDEAD;
        EXPECT_EQ(ReadInfoRecordU32(store, c.id, &value), RKERR_SUCCESS) << c.id;
        EXPECT_EQ(value, c.value) << c.id;
        const RkBoundItem* item = store.FindExact(kInfoResType, c.id, kLangInvariant);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(Bytes(item->data.begin(), item->data.end()), U32(c.value)) << "little-endian";
    }
    std::vector<std::uint16_t> languages;
    EXPECT_EQ(ReadLanguageIds(store, &languages), RKERR_SUCCESS);
    EXPECT_EQ(languages, std::vector<std::uint16_t>{0x7F});

    const RkBoundItem* map = store.FindExact(kInfoResType, kRecFirmwareMap, kLangInvariant);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(Bytes(map->data.begin(), map->data.end()),
              Concat({MapEntry(1, 0x7F, u"firmware.sb"), MapEntry(2, 0x7F, u"updater.sb")}));

    EXPECT_EQ(FindBoundResourceId(store, "firmware.sb", 0x7F), 1);
    EXPECT_EQ(FindBoundResourceId(store, "updater.sb", 0x7F), 2);
    // Names are matched with case, so one capital letter is enough to miss.
    EXPECT_EQ(FindBoundResourceId(store, "Firmware.sb", 0x7F), -1);
    EXPECT_EQ(FindBoundResourceId(store, "firmware.sb", 0x0409), 1) << "falls back to 0x7F";
}

TEST(ProductRecords, FirmwareMapLanguageFallbacks) {
    CRkResourceStore store;
    // a.sb: exact, neutral and invariant copies; b.sb: neutral and invariant; c.sb: invariant.
    store.Add(kInfoResType, kRecFirmwareMap, 0x7F,
              Concat({MapEntry(1, 0x7F, u"a.sb"), MapEntry(2, 0x009, u"a.sb"),
                      MapEntry(3, 0x409, u"a.sb"), MapEntry(4, 0x7F, u"b.sb"),
                      MapEntry(5, 0x009, u"b.sb"), MapEntry(6, 0x7F, u"c.sb"),
                      MapEntry(7, 0x407, u"d.sb")}));
    store.Add(kInfoResType, kRecFirmwareMapCount, 0x7F, U32(7));
    struct Case {
        const char* name;
        std::uint16_t lang;
        std::int64_t id;
    };
    // The map follows the same language order: 0x809 & 0x3FF is 0x009, giving a.sb id 2. d.sb
    // exists only for 0x407, so 0x409 yields -1 rather than another language's entry.
    for (const Case& c : {Case{"a.sb", 0x409, 3}, Case{"a.sb", 0x809, 2}, Case{"a.sb", 0x407, 1},
                          Case{"b.sb", 0x409, 5}, Case{"b.sb", 0x7F, 4}, Case{"c.sb", 0x409, 6},
                          Case{"d.sb", 0x409, -1}, Case{"d.sb", 0x407, 7}}) {
        EXPECT_EQ(FindBoundResourceId(store, c.name, c.lang), c.id)
            << c.name << " in " << std::hex << c.lang;
    }
}

TEST(ProductRecords, BoundImagesAreTheSamples) {
    const CRkResourceStore& store = ProgramResources();
    for (const RkSampleImage& sample : ProductSampleImages()) {
        const auto id = FindBoundResourceId(store, sample.name, kLangInvariant);
        // Must come before the cast below: a missing name gives -1, which would turn into id
        // 0xFFFFFFFF.
        ASSERT_GT(id, 0) << sample.name;
        const RkBoundItem* item =
            store.FindExact(kFirmwareResType, static_cast<std::uint32_t>(id), kLangInvariant);
        ASSERT_NE(item, nullptr) << sample.name;
        EXPECT_TRUE(std::equal(item->data.begin(), item->data.end(), sample.bytes.begin(),
                               sample.bytes.end()))
            << sample.name;
        EXPECT_GE(item->data.size(), 256u * 1024) << "a payload of realistic size";
        const RkImageInfo info = AnalyseImage(item->data, RkTextSource::kResource);
        EXPECT_EQ(info.header.format, FormatHeaderV2) << sample.name;
        EXPECT_EQ(info.product.GetMajor(), sample.product.major);
        EXPECT_EQ(info.component.GetRevision(), sample.component.revision);
        EXPECT_EQ(info.header.flags, sample.flags);
    }
}

TEST(ProductRecords, RecoveryFilesHaveFixedIds) {
    // With no records at all, the ids found here can come only from the names, while firmware.sb
    // needs a map and is not found.
    const CRkResourceStore empty;
    EXPECT_EQ(FindBoundResourceId(empty, "rkmp3rec.sys", 0x7F), 160);
    EXPECT_EQ(FindBoundResourceId(empty, "rkmp3recx64.cat", 0x409), 165);
    EXPECT_EQ(FindBoundResourceId(empty, "RKMP3REC.SYS", 0x7F), -1);
    EXPECT_EQ(FindBoundResourceId(empty, "firmware.sb", 0x7F), -1);
}

TEST(ProductRecords, FirmwareMapLastMatchWins) {
    CRkResourceStore store;
    store.Add(kInfoResType, kRecFirmwareMap, 0x7F,
              Concat({MapEntry(1, 0x7F, u"a.sb"), MapEntry(5, 0x409, u"a.sb"),
                      MapEntry(7, 0x7F, u"a.sb"), MapEntry(9, 0x7F, u"b.sb")}));
    store.Add(kInfoResType, kRecFirmwareMapCount, 0x7F, U32(3));  // the fourth is not counted
    EXPECT_EQ(FindBoundResourceId(store, "a.sb", 0x7F), 7);
    // Language outranks position: entry 7 comes later but is only the invariant copy, so the exact
    // match 5 is kept. The last one wins only among entries of equal language.
    EXPECT_EQ(FindBoundResourceId(store, "a.sb", 0x409), 5);
    EXPECT_EQ(FindBoundResourceId(store, "b.sb", 0x7F), -1);
}

TEST(ProductRecords, FirmwareMapNamesAreUtf16) {
    // The second character beyond ASCII takes two UTF-16 units, D83D DE00, and has to come out as
    // one four-byte UTF-8 sequence, not as two separate halves.
    const Bytes record = MapEntry(3, 0x7F, u"f\u00FCr-\U0001F600.sb");
    std::vector<RkFirmwareMapEntry> map;
    ASSERT_EQ(ParseFirmwareMap(record, 1, &map), RKERR_SUCCESS);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map[0].name, "f\xC3\xBCr-\xF0\x9F\x98\x80.sb");
    EXPECT_EQ(map[0].resourceId, 3u);
    EXPECT_EQ(map[0].lang, 0x7F);
    // Bytes after the terminator are not part of the name.
    Bytes padded = MapEntry(3, 0x7F, u"a.sb");
    // The name starts at byte 6, after id and language, so a.sb ends at 13 and its terminator is
    // 14 and 15; byte 20 lies beyond it.
    padded[20] = 'z';
    ASSERT_EQ(ParseFirmwareMap(padded, 1, &map), RKERR_SUCCESS);
    EXPECT_EQ(map[0].name, "a.sb");
}

TEST(ProductRecords, MalformedRecordsAreRefused) {
    // Starts with an entry so that the checks below can tell a cleared list from one left
    // untouched.
    std::vector<RkFirmwareMapEntry> map{{1, 2, "stale"}};
    const Bytes two = Concat({MapEntry(1, 0x7F, u"a.sb"), MapEntry(2, 0x7F, u"b.sb")});
    // A count the record is too short for.
    for (std::uint32_t count : {3u, 0xFFFFFFFFu, 0x80000000u}) {
        EXPECT_EQ(ParseFirmwareMap(two, count, &map), RKERR_INCOMPLETE_DATA) << count;
        EXPECT_TRUE(map.empty());
    }
    EXPECT_EQ(ParseFirmwareMap(Bytes(two.begin(), two.end() - 1), 2, &map), RKERR_INCOMPLETE_DATA);
    // A name filling its whole field has no terminator.
    EXPECT_EQ(ParseFirmwareMap(MapEntry(1, 0x7F, std::u16string(129, u'x')), 1, &map),
              RKERR_INCOMPLETE_DATA);
    // The longest name that fits: 128 units and the terminator make 129 units, 258 bytes.
    EXPECT_EQ(ParseFirmwareMap(MapEntry(1, 0x7F, std::u16string(128, u'x')), 1, &map),
              RKERR_SUCCESS);

    CRkResourceStore store;
    store.Add(kInfoResType, kRecFirmwareMap, 0x7F, two);
    store.Add(kInfoResType, kRecFirmwareMapCount, 0x7F, U32(1000));
    store.Add(kInfoResType, kRecAllowFiles, 0x7F, Bytes{1, 0, 0});
    store.Add(kInfoResType, kRecLanguageCount, 0x7F, U32(2));
    // Two ids need four bytes and the record has three.
    store.Add(kInfoResType, kRecLanguageIds, 0x7F, Bytes{0x7F, 0, 0x09});
    EXPECT_EQ(ReadFirmwareMap(store, &map), RKERR_INCOMPLETE_DATA);
    // A count that is too large discards the whole map, even though the entry for a.sb is
    // complete.
    EXPECT_EQ(FindBoundResourceId(store, "a.sb", 0x7F), -1);
    std::uint32_t value = 77;
    EXPECT_EQ(ReadInfoRecordU32(store, kRecAllowFiles, &value), RKERR_INCOMPLETE_DATA);
    // This record was not added, and absence has a different code from a record that is too short.
    // Neither failure may touch the caller's value, hence 77 afterwards.
    EXPECT_EQ(ReadInfoRecordU32(store, kRecEraseDefault, &value), RKERR_FW_FILE_OPEN);
    EXPECT_EQ(value, 77u);
    std::vector<std::uint16_t> languages;
    EXPECT_EQ(ReadLanguageIds(store, &languages), RKERR_INCOMPLETE_DATA);
}

}  // namespace
}  // namespace rk
