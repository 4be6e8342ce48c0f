/*
 * Feeds the details panel's text builders with made-up readings and checks the strings, choices
 * and results that come back. Fakes stand in for the device: a pair of lambdas answers version
 * queries, and a small class answers flash queries and can fail at a chosen step. Most tests walk
 * a table of cases, each row holding the inputs and the expected output, with SCOPED_TRACE naming
 * the row that failed. Texts land in numbered slots, and a slot's content before a call matters,
 * because some fill functions leave a slot alone when a reading is missing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/resource.h"
#include "resources/string_tables.h"
#include "ui/presenter/details.h"

namespace {

// Both lambdas write their outputs only on success, so a failed query leaves the caller's version
// objects as they were. They capture by value, which lets the returned object outlive this call's
// arguments.
RkVersionQueries Queries(RkResult device, CRkVersionInfo current, CRkVersionInfo upgrade,
                         RkResult bound, bool limited) {
    RkVersionQueries q;
    q.getVersions = [=](CRkVersionInfo* c, CRkVersionInfo* u) {
        if (device == RKERR_SUCCESS) {
            *c = current;
            *u = upgrade;
        }
        return device;
    };
    // The bound version is fixed at 3.7.0 so that it differs from the 2.5.1 the test below passes
    // as the device's upgrade version. The text "3.07" or "2.05" then tells which source was used.
    q.getBoundUpgrade = [=](CRkVersionInfo* u) {
        if (bound == RKERR_SUCCESS) {
            *u = CRkVersionInfo(3, 7, 0);
        }
        return bound;
    };
    q.limitedMode = limited;
    return q;
}

TEST(DeviceStates, WhatEachStateShowsAndItsVersions) {
    struct Case {
        const char* name;
        RkDeviceMode mode;
        RkResult device;  // the device's own version query
        RkResult bound;   // the bound images' version
        bool deviceValues;
        bool dataArea;
        RkResult result;
        bool shown;
        const char* current;
        const char* upgrade;
    };
    // A failed device query with a good bound query still counts as success: current stays "0.00"
    // and upgrade becomes "3.07". In the recovery row both queries fail, so the bound query's
    // error is the result and both texts stay empty, not "0.00".
    const Case cases[] = {
        {"no device", RkDeviceMode::kModeNone, RKERR_DEVICE_NOT_INITIALIZED, RKERR_SUCCESS, false,
         false, RKERR_SUCCESS, true, "0.00", "3.07"},
        {"hostlink", RkDeviceMode::kModeHostlink, RKERR_SUCCESS, RKERR_SUCCESS, true, true,
         RKERR_SUCCESS, true, "1.20", "2.05"},
        {"updater", RkDeviceMode::kModeUpdater, RKERR_SUCCESS, RKERR_SUCCESS, true, true,
         RKERR_SUCCESS, true, "1.20", "2.05"},
        // a limited player's upgrade version comes from the bound images
        {"limited", RkDeviceMode::kModeLimited, RKERR_SUCCESS, RKERR_SUCCESS, false, true,
         RKERR_SUCCESS, true, "1.20", "3.07"},
        {"recovery", RkDeviceMode::kModeRecovery, RKERR_DEVICE_NOT_INITIALIZED, RKERR_FW_FILE_OPEN,
         false, false, RKERR_FW_FILE_OPEN, false, "", ""},
        {"mtp", RkDeviceMode::kModeMtp, RKERR_DEVICE_NOT_INITIALIZED, RKERR_SUCCESS, false, false,
         RKERR_SUCCESS, true, "0.00", "3.07"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RkDetailsShown shown = RkDetailsShownFor(c.mode);
        EXPECT_EQ(shown.deviceValues, c.deviceValues);
        EXPECT_EQ(shown.dataArea, c.dataArea);
        // The device offers 2.5.1 in each row, even the limited one, so "3.07" there proves that
        // limited mode passes over a device answer that was available.
        const RkVersionTexts v = RkReadVersions(
            Queries(c.device, {1, 20, 3}, {2, 5, 1}, c.bound, c.mode == RkDeviceMode::kModeLimited),
            true);
        EXPECT_EQ(v.result, c.result);
        EXPECT_EQ(v.shown, c.shown);
        EXPECT_EQ(v.current, c.current);
        EXPECT_EQ(v.upgrade, c.upgrade);
    }
    // The last argument picks the format. With true, 1.20.3 reads "1.20" and loses its third part;
    // with false, all three parts appear, padded to three digits.
    EXPECT_EQ(
        RkReadVersions(Queries(RKERR_SUCCESS, {1, 20, 3}, {2, 5, 1}, 0, false), false).current,
        "001.020.003");
}

// Checks the layout tables against each other: captions, string ids, value controls and slots have
// to agree, so a row added to one table may need a partner in another.
TEST(DetailsPanel, TablesNameRealStringsAndCoverEverySlotOnce) {
    std::set<int> captions = {1100};  // the drive's value captions the capacity
    // Both panels feed one set, so a control id used in the two tables fails just as a repeat
    // within one table does.
    for (auto table : {RkDetailsPanelCaptions(), RkNandPanelCaptions()}) {
        for (const RkPanelCaption& c : table) {
            SCOPED_TRACE(c.controlId);
            EXPECT_TRUE(captions.insert(c.controlId).second);
            // Id 0 marks a caption without an entry in the string tables, so there is nothing to
            // look up.
            if (c.stringId != 0) {
                EXPECT_TRUE(RkFindString(RkBuiltInStringTables(), c.stringId, kRkLangEnglish));
            }
        }
    }
    std::set<int> slots;
    for (const RkPanelValue& v : RkDetailsPanelValues()) {
        SCOPED_TRACE(v.valueId);
        EXPECT_TRUE(slots.insert(v.slot).second);
        // A value may only point to a caption seen in the loops above, or to 1100, which was put
        // in the set by hand.
        EXPECT_TRUE(captions.count(v.captionId));
    }
    // Repeated slots were rejected in the loop, so this count also catches a slot that lost its
    // control.
    EXPECT_EQ(slots.size(), static_cast<std::size_t>(kDetailSlotCount - 2));  // not mode, unused
}

TEST(DetailsTexts, UpdaterAndDeviceValuesAndFailedReads) {
    RkDetailsTexts texts;
    // The two USB ids print as four upper-case hex digits each, so 0x00C3 keeps its leading zeros.
    RkFillUpdaterDetails(texts, "1.785.7.009", "SDK4.1", 0x1A2B, 0x00C3, 12);
    EXPECT_EQ(texts[kSlotUsbIds], "1A2B_00C3");
    EXPECT_EQ(texts[kSlotBoundResources], "12");

    // Only four readings are set. The virtual RAM reading stays unset, which is how a failed read
    // looks to the fill function.
    RkDeviceReadings readings;
    readings.chipId = 0x3A;
    readings.romRevision = 0xA2;
    readings.externalRamMb = 32;
    readings.serialNumber = std::vector<std::uint8_t>{0x00, 0xAB, 0x0F};
    // A marker text: if the fill cleared or rewrote the slot of the missing reading, "kept" would
    // be gone.
    texts[kSlotVirtualRam] = "kept";

    // The minimal layout works on a copy, so the advanced run below starts from slots that no
    // device fill has touched.
    RkDetailsTexts minimal = texts;
    RkFillDeviceDetails(minimal, readings, false);
    // The two hex formats differ: the chip id is padded to four digits without a prefix, while the
    // ROM revision carries "0x".
    EXPECT_EQ(minimal[kSlotChipId], "003A");
    EXPECT_EQ(minimal[kSlotRomRevision], "0xA2");
    EXPECT_EQ(minimal[kSlotExternalRam], "");  // the advanced layout's only

    RkFillDeviceDetails(texts, readings, true);
    EXPECT_EQ(texts[kSlotExternalRam], "32(MB)");
    EXPECT_EQ(texts[kSlotVirtualRam], "kept");  // a failed read leaves its slot
    // Each byte takes two digits, so the leading 0x00 and the high zero of 0x0F survive.
    EXPECT_EQ(texts[kSlotSerialNumber], "00AB0F");

    texts.Clear();
    for (const std::string& slot : texts.slots) {
        EXPECT_TRUE(slot.empty());
    }
}

// Answers the five flash queries, numbered 0 to 4 in the order the reader is expected to make
// them. The query whose number equals failAt fails; -1 matches none of them, so all succeed.
class FakeNand : public IRkNandQueries {
public:
    explicit FakeNand(int failAt) : m_failAt(failAt) {}
    RkResult GetChipSelects(std::uint32_t* out) override { return Read(0, out, 2u); }
    RkResult GetManufacturerId(std::uint8_t* out) override {
        return Read(1, out, std::uint8_t{0xEC});
    }
    RkResult GetNandId(std::uint64_t* out) override {
        return Read(2, out, std::uint64_t{0xECD514B674000000});
    }
    RkResult GetCapacity(std::uint64_t* out) override {
        return Read(3, out, std::uint64_t{0x40000000});
    }
    RkResult GetPageSize(std::uint32_t* out) override { return Read(4, out, 4096u); }
    int reads = 0;

private:
    // T is deduced from both the pointer and the value, so the two types must match exactly. That
    // is why callers pass 2u or std::uint8_t{0xEC} and not plain integers.
    template <typename T>
    RkResult Read(int step, T* out, T value) {
        // Counted before the failure check, so the failing read is included: with failAt 2 the
        // count ends at 3.
        ++reads;
        if (step == m_failAt) {
            *out = static_cast<T>(0x77);  // a failed read may leave anything behind
            return RKERR_SCSI_COMMAND;
        }
        *out = value;
        return RKERR_SUCCESS;
    }
    int m_failAt;
};

TEST(NandDetails, ReadingStopsAtTheFirstFailureAsDesigned) {
    struct Case {
        int failAt;
        int reads;
        std::vector<std::string> slots;  // 12 to 17
        bool largeMedia;
    };
    // A failed chip select or maker read leaves its slot empty, but a failed id, capacity or page
    // size read still writes the text of a zero value. In the failAt 4 row the fake leaves 0x77
    // behind, which would print as "119"; the expected "0" shows that the leftover is not used.
    // The capacity 0x40000000 is 1024 MB, and largeMedia turns true once it has been read, even if
    // the page size then fails.
    const Case cases[] = {
        {0, 1, {"", "", "", "", "", ""}, false},
        {1, 2, {"2", "", "", "", "", ""}, false},
        {2, 3, {"2", "Samsung", "SLC", "0.0.0000", "", ""}, false},
        {3, 4, {"2", "Samsung", "MLC<2>", "ec.d5.14b6740", "0(MB)", ""}, false},
        {4, 5, {"2", "Samsung", "MLC<2>", "ec.d5.14b6740", "1024(MB)", "0"}, true},
        {-1, 5, {"2", "Samsung", "MLC<2>", "ec.d5.14b6740", "1024(MB)", "4096"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failAt);
        FakeNand nand(c.failAt);
        RkDetailsTexts texts;
        const RkNandDetails found = RkReadNandDetails(nand, texts);
        EXPECT_EQ(nand.reads, c.reads);
        EXPECT_EQ(found.largeMedia, c.largeMedia);
        // The end iterator is exclusive, hence the + 1: slots 12 to 17 give the six strings of a
        // row.
        const std::vector<std::string> slots(texts.slots.begin() + kSlotChipSelects,
                                             texts.slots.begin() + kSlotPageSize + 1);
        EXPECT_EQ(slots, c.slots);
    }
}

TEST(NandDetails, NamesAndIdDecoding) {
    // The first byte becomes the most significant one of the 64-bit id, whatever the byte order of
    // the host. The text shows the first six bytes and drops the last two.
    const std::uint8_t bytes[8] = {0x98, 0xD7, 0x2C, 0x32, 0x76, 0x55, 0x00, 0x00};
    const std::uint64_t id = RkNandIdValue(bytes);
    EXPECT_EQ(id, 0x98D72C3276550000u);
    // Bytes print without zero padding. It can't be seen here, but the id in the test above has a
    // sixth byte of 0, which adds a single "0" to "14b6740".
    EXPECT_EQ(RkNandIdText(id), "98.d7.2c327655");
    EXPECT_EQ(RkCellTypeText(id), "MLC<6>");
    EXPECT_EQ(RkFlashMakerName(0x98), "Toshiba");
    EXPECT_EQ(RkFlashMakerName(0x9A), "Unknown");
    EXPECT_EQ(RkMediaTypeName(4), "iNAND");
    // Values past either end of the known media types, 5 and -1, must give a text too.
    EXPECT_EQ(RkMediaTypeName(5), "Unknown");
    EXPECT_EQ(RkMediaTypeName(-1), "Unknown");
}

// Checks which file systems are offered for a data area and what becomes of a configured one that
// isn't on offer. The field selected is an index into entries, not a file system code.
TEST(DataArea, FileSystemChoices) {
    constexpr std::uint64_t MiB = 1u << 20;
    struct Case {
        const char* name;
        std::uint64_t total;
        std::uint64_t free;
        std::uint16_t sectorSize;
        std::uint32_t sectorCount;
        bool largeMedia;
        std::uint8_t configured;
        std::vector<std::uint8_t> entries;
        std::uint8_t expectConfigured;
        std::size_t selected;
    };
    // In the first row 0x80000001 is one byte more than 2 GiB, so FAT is dropped and a configured
    // FAT turns into FAT32. In the second, 128 MiB is too small for FAT32, and the change goes the
    // other way. The last row reports a total of 0, so the size comes from the sectors: 0x80000 *
    // 512 is 256 MiB, enough for both.
    const Case cases[] = {
        {"over 2 GiB free: FAT32 only",
         4096 * MiB,
         0x80000001,
         512,
         0,
         false,
         kFsFat,
         {kFsDefault, kFsFat32},
         kFsFat32,
         1},
        {"128 MB: no FAT32",
         128 * MiB,
         100 * MiB,
         512,
         262144,
         false,
         kFsFat32,
         {kFsDefault, kFsFat},
         kFsFat,
         1},
        {"256 MB offers both",
         256 * MiB,
         0,
         512,
         0,
         false,
         kFsDefault,
         {kFsDefault, kFsFat, kFsFat32},
         kFsDefault,
         0},
        {"capacity 0 on large media",
         0,
         0,
         512,
         0,
         true,
         kFsFat32,
         {kFsDefault, kFsFat, kFsFat32},
         kFsFat32,
         2},
        {"sectors add up to 256 MiB",
         0,
         0,
         512,
         0x80000,
         false,
         kFsFat,
         {kFsDefault, kFsFat, kFsFat32},
         kFsFat,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RkDataAreaValues values;
        values.sectorSize = c.sectorSize;
        values.sectorCount = c.sectorCount;
        values.space = RkVolumeSpace{c.total, c.free};
        const RkFileSystemChoice choice = RkChooseFileSystems(values, c.largeMedia, c.configured);
        EXPECT_EQ(choice.entries, c.entries);
        EXPECT_EQ(choice.configured, c.expectConfigured);
        EXPECT_EQ(choice.selected, c.selected);
    }
    // 4 GiB of sectors would wrap to 0 in 32 bits; counted whole they offer FAT32.
    RkDataAreaValues big;
    big.sectorSize = 32768;
    big.sectorCount = 0x20000;
    EXPECT_EQ(RkChooseFileSystems(big, false, kFsDefault).entries.size(), 3u);
}

TEST(DataArea, SlotsFromTheDriveAndAfterARun) {
    RkDetailsTexts texts;
    RkDataAreaValues values{"D:", "FAT32", 0x3C000, 512,
                            RkVolumeSpace{1536 * 1024 * 1024ull, 700 * 1024 * 1024ull}};
    // Sizes print as whole megabytes, and the sector count here uses upper-case hex digits.
    RkFillDataAreaDetails(texts, values);
    EXPECT_EQ(texts[kSlotDataDrive], "D:");
    EXPECT_EQ(texts[kSlotDataCapacity], "1536(MB)");
    EXPECT_EQ(texts[kSlotFreeSpace], "700(MB)");
    EXPECT_EQ(texts[kSlotSectorSize], "512");
    EXPECT_EQ(texts[kSlotSectorCount], "0x3C000");

    RkDetailsTexts unqueried;
    // Without volume space there is no size to show, so the capacity slot stays empty and does not
    // read "0(MB)".
    values.space.reset();
    RkFillDataAreaDetails(unqueried, values);
    EXPECT_EQ(unqueried[kSlotDataCapacity], "");

    // Refills the same texts, so the values of the first fill must be replaced. The sector count
    // is a product: 4 * 0x7FF0 = 0x1FFC0.
    RkFillAfterRun(texts, {"FAT", {64ull << 20, 63ull << 20}, 4, 2048, 0x7FF0});
    EXPECT_EQ(texts[kSlotFileSystem], "FAT");
    EXPECT_EQ(texts[kSlotSectorSize], "2048");
    EXPECT_EQ(texts[kSlotSectorCount], "0x1ffc0");  // lower-case after a run
    EXPECT_EQ(texts[kSlotDataCapacity], "64(MB)");
}

TEST(VersionDialog, RowsAndColumns) {
    // Two current versions against one upgrade version: the second component has no upgrade entry,
    // which exercises the lookup past the end.
    CRkVersionInfoPtrArray current(2, "CRkArray", std::uint16_t{1}, std::uint16_t{2},
                                   std::uint16_t{3});
    CRkVersionInfoPtrArray upgrade(1, "CRkArray", std::uint16_t{2}, std::uint16_t{0},
                                   std::uint16_t{0});
    // The bound mark sits on the upgrade version, and it decides whether the row shows "< name >"
    // or a path under the given folder.
    upgrade.GetPtrAt(0)->SetBound(true);
    const RkComponentEntry components[] = {{"Player", "player.sb"}, {"Updater", "updater.sb"}};

    const std::vector<RkVersionRow> rows =
        RkBuildVersionRows(components, &current, &upgrade, true, "/home/u");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].description, "Player");
    EXPECT_EQ(rows[0].current, "1.02");
    EXPECT_EQ(rows[0].upgrade, "2.00");
    EXPECT_EQ(rows[0].file, "< player.sb >");  // bound into the program
    EXPECT_EQ(rows[1].upgrade, "0.00");        // past the end of the upgrade list
    EXPECT_EQ(rows[1].file, "/home/u/updater.sb");

    // Null lists are allowed: the rows are still built, with zero versions in the long format.
    const std::vector<RkVersionRow> none =
        RkBuildVersionRows(components, nullptr, nullptr, false, "/x");
    EXPECT_EQ(none[0].current, "000.000.000");

    // Widths are cut to whole pixels and the last column takes the rest, less the 17 passed in.
    // For 301 that is 150 and 134, so the odd pixel isn't lost.
    const std::vector<RkListColumn> left = RkCurrentListColumns(301, 17);
    EXPECT_EQ(left[0].width, 150);
    EXPECT_EQ(left[1].width, 301 - 150 - 17);
    const std::vector<RkListColumn> right = RkUpgradeListColumns(400, 17);
    EXPECT_EQ(right[0].width, 108);
    EXPECT_EQ(right[1].width, 80);
    EXPECT_EQ(right[2].width, 400 - 108 - 80 - 17);
}

TEST(DetailsDump, FullAndShortDumps) {
    CRkResource res(nullptr, RkBuiltInStringTables(), kRkLangEnglish);
    RkDetailsTexts texts;
    // Each slot holds its own number, so a line that printed the wrong slot would show at once.
    // The two skipped slots stay empty, which is why " Mode:" has nothing after it.
    for (int slot = 0; slot < kDetailSlotCount; ++slot) {
        if (slot != kSlotMode && slot != kSlotUnused) {
            texts.slots[static_cast<std::size_t>(slot)] = "s" + std::to_string(slot);
        }
    }
    RkDumpChoices choices{
        "&Format Data Area", true, true, "Full &Media Erase", false, true, "English"};
    const std::vector<std::string> full = RkDetailsLogLines(texts, true, choices, res);
    const std::vector<std::string> expected = {
        "Dumping Updater/Device details.",
        " Version:s0",
        " Base SDK: s1",
        " USB VID_PID:  s2",
        " Bound Resources:s3",
        " Chip ID:s4",
        " ROM Revision:s5",
        " External RAM:s6",
        " Virtual RAM:s7",
        " Serial#:  s8",
        " Mode:",
        " Type:  s11",
        " Chip Selects Enabled:  s12",
        " Manufacturer:  s13",
        " Cell Type:  s14",
        " NAND ID:  s15",
        " Capacity:  s16",
        " Page Size:  s17",
        " &Format Data Area: Yes",
        " Full &Media Erase: No",
        " Language: English",
        " s18  s19",
        " Free Space:  s20",
        " File System:  s21",
        " Sector Size:  s22",
        " Sector Count:  s23",
    };
    EXPECT_EQ(full, expected);

    choices.advanced = false;
    const std::vector<std::string> minimal = RkDetailsLogLines(texts, true, choices, res);
    // Only the number of lines is compared: without the advanced layout, two of them go.
    EXPECT_EQ(minimal.size(), expected.size() - 2);

    const std::vector<std::string> brief = RkDetailsLogLines(texts, false, choices, res);
    // The short dump keeps the heading and the five data area lines, which are entries 21 to 25 of
    // the full one.
    EXPECT_EQ(brief, (std::vector<std::string>{expected[0], expected[21], expected[22],
                                               expected[23], expected[24], expected[25]}));
}

}  // namespace
