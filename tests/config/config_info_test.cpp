/*
 * Checks the configuration object: its start values, fixed product strings, drive table and the
 * texts it takes from a string catalogue. Most string and table getters return a result code and
 * write through a pointer, so the tests preload the output with a marker to see whether it was
 * written. Product texts work only after SetResource, and the catalogue in turn asks the
 * configuration for drive names, so the two objects are wired to each other before those tests
 * read them.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/config_info.h"
#include "framework/resource.h"
#include "framework/string_table.h"
#include "resources/string_tables.h"

TEST(ConfigInfoTest, StartValuesAndSettings) {
    CRkConfigInfo c;
    EXPECT_EQ(c.GetObjectName(), "CRkConfigInfo");
    EXPECT_EQ(c.GetRecoverMode(), 0);
    EXPECT_EQ(c.GetRecoverFileGiven(), 0);
    EXPECT_EQ(c.GetRecoverFileName(), "");
    EXPECT_EQ(c.GetResource(), nullptr);
    EXPECT_EQ(c.GetFileSystem(), 2);
    EXPECT_EQ(c.GetAllowFirmwareFiles(), 1);
    EXPECT_EQ(c.GetRecoveryPolicySet(), 1);
    EXPECT_EQ(c.GetRecoveryPolicy(), 0);
    EXPECT_EQ(c.GetDeviceFeatures(), 0);
    EXPECT_EQ(c.GetEraseDefault(), 0);
    EXPECT_EQ(c.GetFormatDefault(), 0);

    // The "set" flag is 1 both before and after this call, so it does not show whether a policy
    // was ever assigned; only the value changes.
    c.SetRecoveryPolicy(2);
    EXPECT_EQ(c.GetRecoveryPolicy(), 2);
    EXPECT_EQ(c.GetRecoveryPolicySet(), 1);
}

TEST(ConfigInfoTest, ProductConstants) {
    const CRkConfigInfo c;
    std::string s;
    EXPECT_EQ(c.GetProgramFileName(&s), 0);
    EXPECT_EQ(s, "RkUpdaterApp.exe");
    EXPECT_EQ(c.GetVendorString(&s), 0);
    EXPECT_EQ(s, "ZUMA");
    EXPECT_EQ(c.GetProductString(&s), 0);
    EXPECT_EQ(s, "HALCYRA");
    EXPECT_EQ(c.GetVolumeLabel(&s), 0);
    EXPECT_EQ(s, "HALCYRA");
    EXPECT_EQ(c.GetManufacturerName(&s), 0);
    EXPECT_EQ(s, "Zuma Corporation");
    EXPECT_EQ(c.GetSdkString(&s), 0);
    EXPECT_EQ(s, "SDK5.000 (Persistent Data, 3x firmware, no resources)");
    // The final dot matters: the string does contain "3x firmware", and only an SDK version
    // starting with 3 must be absent.
    EXPECT_EQ(s.find("SDK3."), std::string::npos) << "the chips are not GenA";
    EXPECT_EQ(c.GetRecoveryFolderName(&s), 0);
    EXPECT_EQ(s, "recover");
    EXPECT_DOUBLE_EQ(c.GetAllocationGrowthFactor(), 1.15);
    EXPECT_EQ(c.GetDefaultDialogLayout(), 1);
    // These indexes give 0 in place of an error code, so a caller has to treat 0 as "no product
    // id".
    EXPECT_EQ(c.GetHidRecoveryProductId(3), 0);
    EXPECT_EQ(c.GetHidRecoveryProductId(-1), 0);
}

// Row order is part of the contract, since the find functions return positions in this table and
// the catalogue looks up drive names by the same index.
TEST(ConfigInfoTest, DriveTable) {
    const CRkConfigInfo c;
    struct Row {
        std::uint8_t type;
        std::uint8_t tag;
        // Shared by the file name and description getters. Entry 0 refuses both, whereas the type
        // 2 entries succeed with an empty file name, so an empty name alone is not a failure.
        RkResult nameResult;
        const char* fileName;
        const char* description;
    };
    const Row rows[] = {
        {0, 0x0A, RKERR_INVALID_DRIVE_TYPE, "", ""},
        {2, 0x0B, 0, "", "Janus Drive"},
        {2, 0x0C, 0, "", "Persistent Data"},
        {1, 0x50, 0, "firmware.sb", "Application Image 1"},
        {1, 0x60, 0, "firmware.sb", "Application Image 2"},
        {1, 0x70, 0, "firmware.sb", "Application Image 3"},
        {1, 0xFF, 0, "updater.sb", "Updater"},
    };
    // Stops the test on a mismatch, because the loop below uses one index for both tables.
    ASSERT_EQ(c.GetDriveTableCount(), std::size(rows));
    for (std::uint8_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(static_cast<int>(i));
        // No row holds 0xEE, so a getter that reported success without writing would be caught.
        // The size starts at 1 for the same reason, as 0 is expected.
        std::uint8_t b = 0xEE;
        EXPECT_EQ(c.GetDriveType(i, &b), 0);
        EXPECT_EQ(b, rows[i].type);
        EXPECT_EQ(c.GetDriveTag(i, &b), 0);
        EXPECT_EQ(b, rows[i].tag);
        std::uint32_t size = 1;
        EXPECT_EQ(c.GetDriveSize(i, &size), 0);
        EXPECT_EQ(size, 0u);
        std::string file = "unchanged";
        std::string description = "unchanged";
        EXPECT_EQ(c.GetDriveFileName(i, &file), rows[i].nameResult);
        EXPECT_EQ(c.GetDriveDescription(i, &description), rows[i].nameResult);
        if (rows[i].nameResult == 0) {
            EXPECT_EQ(file, rows[i].fileName);
            EXPECT_EQ(description, rows[i].description);
        } else {
            EXPECT_EQ(file, "unchanged");
            EXPECT_EQ(description, "unchanged");
        }
    }
    // 7 is the first index past the seven entries, and 255 is the largest the parameter can hold.
    for (const int badIndex : {7, 8, 255}) {
        const auto bad = static_cast<std::uint8_t>(badIndex);
        std::uint8_t b = 0;
        std::uint32_t size = 0;
        std::string s;
        EXPECT_EQ(c.GetDriveType(bad, &b), RKERR_INVALID_DRIVE_INFO);
        EXPECT_EQ(c.GetDriveTag(bad, &b), RKERR_INVALID_DRIVE_INFO);
        EXPECT_EQ(c.GetDriveSize(bad, &size), RKERR_INVALID_DRIVE_INFO);
        EXPECT_EQ(c.GetDriveFileName(bad, &s), RKERR_INVALID_DRIVE_INFO);
        EXPECT_EQ(c.GetDriveDescription(bad, &s), RKERR_INVALID_DRIVE_INFO);
    }

    // Four rows have type 1, but the updater is left out of the system count, giving 3. The single
    // type 0 row and the two type 2 rows give the other counts.
    EXPECT_EQ(c.GetSystemDriveCount(), 3);
    EXPECT_EQ(c.GetDataDriveCount(), 1);
    EXPECT_EQ(c.GetHiddenDataDriveCount(), 2);

    std::uint8_t index = 0xEE;
    EXPECT_EQ(c.FindUpdaterEntry(&index), 0);
    EXPECT_EQ(index, 6);
    EXPECT_EQ(c.FindFirstAppEntry(&index), 0);
    EXPECT_EQ(index, 3);
    index = 0xEE;
    EXPECT_EQ(c.FindNullTagEntry(&index), RKERR_INVALID_DRIVE_TYPE);
    EXPECT_EQ(index, 0xEE) << "left unchanged";
    // Position 0 is a real entry, as the lookup of 0x0A shows, so a miss must be recognised by
    // comparing with kNoEntry and not by testing for zero.
    EXPECT_EQ(c.FindEntryByTag(0x1A), CRkConfigInfo::kNoEntry);
    EXPECT_EQ(c.FindEntryByTag(0x70), 5);
    EXPECT_EQ(c.FindEntryByTag(0x0A), 0);
}

// The dump prints a name for entry 0 although GetDriveDescription refuses that entry. System
// entries show the words file_size where the others show 0.
TEST(ConfigInfoTest, DumpTextIsExact) {
    const std::string expected =
        "gDriveArray[7]\n\n"
        "[0x0A] Data_t,        \"Data Drive\", <>, <0>\n"
        "[0x0B] HiddenData_t,  \"Janus Drive\", <>, <0>\n"
        "[0x0C] HiddenData_t,  \"Persistent Data\", <>, <0>\n"
        "[0x50] System_t,      \"Application Image 1\", <firmware.sb>, <file_size>\n"
        "[0x60] System_t,      \"Application Image 2\", <firmware.sb>, <file_size>\n"
        "[0x70] System_t,      \"Application Image 3\", <firmware.sb>, <file_size>\n"
        "[0xFF] System_t,      \"Updater\", <updater.sb>, <file_size>\n";
    EXPECT_EQ(CRkConfigInfo().GetDumpText(), expected);
}

TEST(ConfigInfoTest, ProductTextsNeedTheCatalogue) {
    CRkConfigInfo c;
    std::string s = "unchanged";
    // Without a catalogue each of these fails with the same code and leaves the caller's string as
    // it was.
    EXPECT_EQ(c.GetProductTitle(0x0409, &s), RKERR_LOAD_TEXT);
    EXPECT_EQ(c.GetAboutCaption(&s), RKERR_LOAD_TEXT);
    EXPECT_EQ(c.GetProductName(&s), RKERR_LOAD_TEXT);
    EXPECT_EQ(c.GetAboutNotice(&s), RKERR_LOAD_TEXT);
    EXPECT_EQ(s, "unchanged");

    CRkResource res(&c, RkBuiltInStringTables(), 0x0407);
    c.SetResource(&res);
    // The title takes its language as an argument, while the caption, name and notice follow the
    // language the catalogue was built with, German here.
    EXPECT_EQ(c.GetProductTitle(0x0409, &s), 0);
    EXPECT_EQ(s, "HALCYRA Updater for VRX-D210(F)/D220(F)");
    // German user: the About caption is translated; the product title and name stay as they are.
    EXPECT_EQ(c.GetAboutCaption(&s), 0);
    EXPECT_EQ(s, "Info über HALCYRA Updater for VRX-D210(F)/D220(F)");
    EXPECT_EQ(c.GetProductTitle(0x0407, &s), 0);
    EXPECT_EQ(s, "HALCYRA Updater for VRX-D210(F)/D220(F)");
    EXPECT_EQ(c.GetProductName(&s), 0);
    EXPECT_EQ(s, "Halcyra Updater");
    EXPECT_EQ(c.GetAboutNotice(&s), 0);
    EXPECT_FALSE(s.empty());
}

// The catalogue and the configuration together, as startup wires them: status texts name the
// drives in the user's language too.
TEST(ConfigInfoTest, CatalogueTextsFromTheDriveTable) {
    CRkConfigInfo c;
    CRkResource res(&c, RkBuiltInStringTables(), 0x0412);
    c.SetResource(&res);

    std::string s = "unchanged";
    // The status number selects both the action and the drive: 8 and 30 are erasing entries 1 and
    // 3, and 44 is writing entry 6.
    EXPECT_EQ(res.GetProgressText(8, &s, kTextDisplay), 0);
    EXPECT_EQ(s, "지우는 중: Janus 드라이브");
    EXPECT_EQ(res.GetProgressText(30, &s, kTextDisplay), 0);
    EXPECT_EQ(s, "지우는 중: 응용 프로그램 이미지 1");
    EXPECT_EQ(res.GetProgressText(44, &s, kTextDisplay), 0);
    EXPECT_EQ(s, "쓰는 중: 업데이트 프로그램");
    EXPECT_EQ(res.GetDriveName(4, &s), 0);
    EXPECT_EQ(s, "응용 프로그램 이미지 2");
    s = "unchanged";
    // This status fails with the code the drive table uses for an index past its end, and the text
    // is not touched.
    EXPECT_EQ(res.GetProgressText(17, &s, kTextDisplay), RKERR_INVALID_DRIVE_INFO);
    EXPECT_EQ(s, "unchanged");

    // The product title is inserted into the Korean sentence untranslated.
    EXPECT_EQ(res.LoadText(3106, &s, kTextDisplay), 0);
    EXPECT_EQ(s, "HALCYRA Updater for VRX-D210(F)/D220(F) 초기화 중...");
}

// Each named drive's translation is found by a string id whose English text is the drive
// table's own name, so English speakers see the table unchanged; an entry without a name has no
// id, and the catalogue refuses it as it did.
TEST(ConfigInfoTest, DriveNamesHaveTheirOwnEnglishEntries) {
    CRkConfigInfo c;
    CRkResource res(&c, RkBuiltInStringTables(), kRkLangEnglish);
    int named = 0;
    for (std::uint8_t i = 0; i < c.GetDriveTableCount(); ++i) {
        SCOPED_TRACE(static_cast<int>(i));
        std::string description;
        const int id = c.GetDriveNameId(i);
        // Entry 0 takes this branch. Id 0 stands for "no translation", and the catalogue must
        // return the table's own error instead of an empty name.
        if (c.GetDriveDescription(i, &description) != RKERR_SUCCESS) {
            EXPECT_EQ(id, 0);
            EXPECT_EQ(res.GetDriveName(i, &description), RKERR_INVALID_DRIVE_TYPE);
            continue;
        }
        ++named;
        ASSERT_NE(id, 0);
        // Reads the string table directly, while GetDriveName below goes through the catalogue;
        // both must give the drive table's wording.
        EXPECT_EQ(RkFindString(RkBuiltInStringTables(), id, kRkLangEnglish), description);
        std::string name;
        EXPECT_EQ(res.GetDriveName(i, &name), RKERR_SUCCESS);
        EXPECT_EQ(name, description);
    }
    // Keeps the loop from passing with nothing compared, as it would if every description were
    // refused.
    EXPECT_EQ(named, 6);
    // An index past the end also has id 0, but its error differs from that of a nameless entry, so
    // the two cases stay distinguishable.
    EXPECT_EQ(c.GetDriveNameId(7), 0);
    std::string s;
    EXPECT_EQ(res.GetDriveName(7, &s), RKERR_INVALID_DRIVE_INFO);
}
