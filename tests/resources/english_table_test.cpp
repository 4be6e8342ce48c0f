#include <gtest/gtest.h>

#include <set>
#include <string>

#include "framework/string_table.h"
#include "resources/string_tables.h"

namespace {

// Scans the tables in order and gives the first whose id equals kRkLangEnglish exactly, or null
// when there is none. The result points into the built-in tables, so callers test it for null
// before they read entries.
const RkStringTable* English() {
    for (const RkStringTable& t : RkBuiltInStringTables()) {
        if (t.langId == kRkLangEnglish) {
            return &t;
        }
    }
    return nullptr;
}

}  // namespace

// The texts quoted for the program's messages, status lines, dialogs and the help screen (the
// result-code and device-code messages are proven by the catalogue's tests).
TEST(EnglishTableTest, QuotedTextsAreExact) {
    struct Case {
        int id;
        const char* text;
    };
    const Case cases[] = {
        {1127, "Updater Information"},
        {1130, "Version:"},
        {1133, "Base SDK:"},
        {1135, "Bound Resources:"},
        {1136, "Device Details"},
        {1137, "Chip ID:"},
        {1138, "ROM Revision:"},
        {1139, "External RAM:"},
        {1140, "Virtual RAM:"},
        {1141, "Mode:"},
        {1142, "Media Details"},
        {1143, "Type:"},
        {1145, "Page Size:"},
        {1146, "Capacity:"},
        {1147, "Serial#:"},
        {1148, "Data Area Details"},
        {1149, "File System:"},
        {1150, "Sector Count:"},
        {1151, "Sector Size:"},
        {1152, "Free Space:"},
        {1153, "Download Options"},
        {1154, "Language"},
        {1156, "Default"},
        {1158, "Manufacturer:"},
        {1159, "Cell Type:"},
        {1160, "Chip Selects Enabled:"},
        {1161, "Description"},
        {1162, "Version"},
        {1163, "Filename"},
        {1166, "Protocol Version:"},
        {3106, "Initializing"},
        {3107, "Initializing"},
        {3141, "Current Firmware Version"},
        {3142, "Upgrade Firmware Version"},
        {3143, "Show &Details"},
        {3145, "&Format Data Area"},
        {3146, "&Start"},
        {3147, "&Close"},
        {3148, "Current Version"},
        {3151, "Upgrade Version"},
        {3154, "Firmware Version Details"},
        {3155, "OK"},
        {3159, "Internal program error : Error Message requested for an undefined error."},
        {3161,
         "In order to perform a firmware update on this device, the data area must also be "
         "formatted.  Formatting the data area will erase all files stored on the media. Select "
         "yes to continue."},
        {3162, "Formatting the data area will erase all files stored on the media.  Continue?"},
        {3205,
         "Command Line Usage: \r\n\n%s [/%s] [/%s] [/%s] [/%s] [/%s] [/%s]\n\t\t[/%s logfilename] "
         "[/%s English] [/%s] [/%s x,x]\r\n\nwhere: \r\n\n/%s\t - will start downloading the "
         "firmware automatically when the udate utility appears,\n\t\tavoiding the need to press "
         "the \"start\" button. \r\n/%s\t\t - will automatically close the application once "
         "firmware download is complete.\r\n/%s\t\t - will execute all default dialog options "
         "presented to the user without consulting the user.\r\n/%s\t\t - same as passing /%s, /%s "
         "and /%s together.\r\n/%s\t\t - this option will set the \"Format Data Area\" check box "
         "on the update utility to checked.\r\n/%s\t - this option will set the \"Remove DRM "
         "Data\" check box on the update utility to checked.\r\n/%s logfilename\t - will log the "
         "results and error messages to the given log file.\r\n/%s English\t - will force the "
         "logging in English language even if executing on a non-English operating "
         "system.\r\n/?\t\t - will cause this help screen to appear.\r\n/%s x,x\t\t - Force "
         "firmware language resource\r\n.\r\n/full\t\t - displays the advanced updater dialog "
         "interface.00"},
        {3207, "Firmware Download Started"},
        {3208, "Scsi sense code: "},
        {3209, "Operating system reported error: "},
        {3621, "Device reported an undefined sense code"},
        {3626, "Version: "},
        {3630,
         "Firmware update has completed successfully, but the device could not be reset. You may "
         "need to disconnect from USB and reconnect to USB to view the contents of the media."},
        {3631,
         "The format data area box is checked. Formatting the data area will erase all files "
         "stored on the media. Continue?"},
        {3636,
         "The firmware update has completed and the device has been reset.\nThe internal database "
         "must be initialized to transfer protected content.\nTo do so, disconnect the player "
         "after it has completed booting."},
        {3637, "Do NOT disconnect device during update."},
        {3640,
         "The system is invalid or corrupt; license data cannot be saved.  The data area must be "
         "formatted.  Formatting the data area will erase all files stored on the media.\n\nDo you "
         "wish to continue?"},
        {4003, "HALCYRA Updater for VRX-D210(F)/D220(F)"},
        {4004, "About HALCYRA Updater for VRX-D210(F)/D220(F)"},
        {4005, "Halcyra Updater"},
        {4011, "Unable to load resource dll: %s"},
        {4012, "&Details «"},
        {4013, "&Details »"},
        {4014, "&Yes"},
        {4015, "&No"},
        {4016, "&OK"},
        {4017, "Error"},
        {4018, "Warning"},
        {4019, "Information"},
        {4020, "Option"},
    };
    // The id goes into the trace because a failed text comparison alone would not name the entry.
    // A missing text ends the whole test at the ASSERT, before the empty optional could be read; a
    // differing text only records a failure and the loop goes on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const auto text = RkFindString(RkBuiltInStringTables(), c.id, kRkLangEnglish);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, c.text);
    }
}

TEST(EnglishTableTest, NineLanguagesAndEveryTextFoundInEach) {
    const std::set<std::uint16_t> expected = {0x0009, 0x000A, 0x0404, 0x0007, 0x000C,
                                              0x0010, 0x0011, 0x0012, 0x0804};
    std::set<std::uint16_t> langs;
    for (const RkStringTable& t : RkBuiltInStringTables()) {
        langs.insert(t.langId);
    }
    EXPECT_EQ(langs, expected);

    const RkStringTable* en = English();
    ASSERT_NE(en, nullptr);
    EXPECT_EQ(en->entries.size(), 407u);
    for (const int langValue : {0x0409, 0x0407, 0x0C0A, 0x0412, 0x0404, 0x0804, 0x0419}) {
        const auto lang = static_cast<std::uint16_t>(langValue);
        for (const RkStringEntry& e : en->entries) {
            ASSERT_TRUE(RkFindString(RkBuiltInStringTables(), e.id, lang).has_value())
                << e.id << " in " << lang;
        }
    }
}

TEST(EnglishTableTest, EntriesAreSortedAndUnique) {
    for (const RkStringTable& t : RkBuiltInStringTables()) {
        // Starts at 1 so that each entry has a predecessor; tables with no entry or one pass
        // without a comparison.
        for (std::size_t i = 1; i < t.entries.size(); ++i) {
            // Strictly less, so one check covers both rules: 3143 before 3145 passes, while 5
            // after 5 fails as a repeat and 4 after 5 as a wrong order.
            EXPECT_LT(t.entries[i - 1].id, t.entries[i].id) << "language " << t.langId;
        }
    }
}
