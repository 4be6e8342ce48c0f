#include <gtest/gtest.h>

#include <string>

#include "framework/resource.h"
#include "resources/string_tables.h"
#include "ui/presenter/error_report.h"

namespace {

// Shared by two rows of the table below: RKERR_RESET_FAILED and RKERR_CFGMGR_API give this same
// text and differ only in their details.
const std::string kReset =
    "Firmware update has completed successfully, but the device could not be reset. You may need "
    "to disconnect from USB and reconnect to USB to view the contents of the media.";
// The 5 is the system code that Failing sets, rendered by FakeSystemTexts.
const std::string kOsError = "Operating system reported error: <system text 5>";

class FakeSystemTexts : public IRkSystemErrorTexts {
public:
    // Appends instead of assigning, so anything already in the string stays in front; the second
    // parameter is ignored.
    bool Describe(std::uint32_t code, std::uint16_t, std::string* out) override {
        *out += "<system text " + std::to_string(code) + ">";
        return true;
    }
};

class Failing : public CRkBase {
public:
    // The result code set here is not the one under test, since each test passes its own to the
    // function it calls; what the expected texts use from this object is the 5.
    Failing() : CRkBase("CRkScsi_Nt") { SetError(RKERR_SCSI_COMMAND, 5); }
};

// Drive-table entry 3 is "firmware.sb"; 4 has no file; past 4 there is no entry.
RkResult DriveFile(std::uint8_t index, std::string* out) {
    // Both failures return before the output is written, so only an index up to 3 yields a name.
    if (index > 4) {
        return RKERR_INVALID_DRIVE_INFO;
    }
    if (index == 4) {
        return RKERR_INVALID_DRIVE_TYPE;
    }
    *out = "firmware.sb";
    return RKERR_SUCCESS;
}

class ErrorReportTest : public ::testing::Test {
protected:
    ErrorReportTest() : res(nullptr, RkBuiltInStringTables(), kRkLangEnglish) {
        res.SetErrorRecord(&record);
        res.SetSystemErrorTexts(&systemTexts);
    }

    // The record as a failed command leaves it: system code 5, and the extra text and drive
    // entry given.
    void Fail(std::string_view extra, std::uint8_t drive) {
        // Both saves go to the same record, and the table needs both values afterwards: the row
        // with drive 3 expects the file name although the text is saved last.
        record.SaveStatusWithIndex(failing, drive);
        record.SaveStatusWithText(failing, extra);
    }

    FakeSystemTexts systemTexts;
    Failing failing;
    CRkError record;
    // Declared last so that it is destroyed first, while the record and system texts it was given
    // pointers to still exist.
    CRkResource res;
};

TEST_F(ErrorReportTest, TextAndDetailsPerKindOfCode) {
    struct Case {
        RkResult code;
        std::uint8_t drive;
        std::string text;
        std::string details;
    };
    // The system's error can be the details, as for RKERR_WRITE_SECTOR, or the main text with no
    // details, as for RKERR_DEVICE_IO.
    const Case cases[] = {
        {RKERR_RESET_FAILED, 0, kReset, kOsError},
        {RKERR_RESOURCE_DLL, 0, "Unable to load resource dll: extra", kOsError},
        {RKERR_SETUPDI_PROPERTY, 0,
         "Internal program error : SetupDiGetDeviceRegistryProperty() returned an error ",
         kOsError},
        {RKERR_WRITE_SECTOR, 0, "Failed to write disk sector", kOsError},
        {RKERR_CFGMGR_API, 0, kReset,
         "Internal program error : Configuration Manager API returned an error extra"},
        {RKERR_DEVICE_IO, 0, kOsError, ""},
        {RKERR_SCSI_COMMAND, 0, "Unable to send scsi command.", "Scsi sense code: extra"},
        {RKERR_FW_FILE_OPEN, 3, "Unable to open firmware.sb firmware file.", ""},
        // the drive lookup's own failure is reported in place of the file's
        {RKERR_FW_FILE_OPEN, 9, "Internal program error : Invalid drive information request.", ""},
        {RKERR_FW_FILE_OPEN, 4, "Internal program error: Drive type is invalid.", ""},
        {RKERR_IMAGE_TOO_LARGE, 3,
         "The firmware file firmware.sb is larger than its drive on the player, so it was not "
         "written.",
         ""},
        {RKERR_IMAGE_TOO_LARGE, 9, "Internal program error : Invalid drive information request.",
         ""},
        {RKERR_DEVICE_NOT_FOUND, 0, "The device is not connected to the USB port.", ""},
        {RKERR_DATA_NOT_KEPT, 0,
         "This update has to format the player's data area, and its files cannot be kept on "
         "this computer and put back, so nothing was erased. Make room on this computer, or "
         "choose Format Data Area to update without keeping the files.",
         ""},
        // the record's text is the folder the files are kept in
        {RKERR_DATA_NOT_RESTORED, 0,
         "The player's files could not all be put back after the format. They are kept on this "
         "computer in extra. Connect the player and start the program again to finish the "
         "update.",
         ""},
        {-61, 0, "Internal program error : Error Message requested for an undefined error.", ""},
        {-1000, 0, "Internal program error : Error Message requested for an undefined error.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The record is shared by all rows, so it is filled anew with each row's drive index.
        Fail("extra", c.drive);
        const RkErrorText out = RkBuildErrorText(c.code, kTextDisplay, res, record, DriveFile);
        EXPECT_EQ(out.text, c.text);
        EXPECT_EQ(out.details, c.details);
    }
}

TEST_F(ErrorReportTest, NoDriveLookupCountsAsABadIndex) {
    // Index 3 is one DriveFile would resolve, so the message can only come from the null lookup.
    Fail("", 3);
    EXPECT_EQ(RkBuildErrorText(RKERR_FW_FILE_OPEN, kTextLog, res, record, nullptr).text,
              "Internal program error : Invalid drive information request.");
}

TEST_F(ErrorReportTest, BoxKindAndLogDecisions) {
    struct Case {
        RkResult code;
        RkErrorReportContext context;
        bool showBox;
        RkMessageKind kind;
        bool writeLog;
    };
    // The flags are, in order, log only, silent, and whether a log is there to write to.
    const RkErrorReportContext shown{false, false, true};
    const Case cases[] = {
        {RKERR_DEVICE_NOT_FOUND, shown, true, kMsgError, true},
        {RKERR_RECONNECT_DEVICE, shown, true, kMsgWarning, true},
        {RKERR_VERSIONS_UNKNOWN, shown, false, kMsgError, true},
        {RKERR_MEDIA_NOT_INITIALIZED, shown, false, kMsgError, true},
        {RKERR_DEVICE_NOT_INITIALIZED, shown, false, kMsgError, true},
        {RKERR_SUCCESS, shown, false, kMsgError, true},
        {RKERR_DEVICE_NOT_FOUND, {false, true, true}, false, kMsgError, true},    // silent
        {RKERR_RECONNECT_DEVICE, {true, false, true}, false, kMsgError, true},    // log only
        {RKERR_DEVICE_NOT_FOUND, {false, false, false}, true, kMsgError, false},  // no log yet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const RkErrorReport report = RkPlanErrorReport(c.code, c.context, res, record, DriveFile);
        EXPECT_EQ(report.showBox, c.showBox);
        // Rows that show no box still carry a kind, but it is a filler and is not compared.
        if (c.showBox) {
            EXPECT_EQ(report.kind, c.kind);
            EXPECT_FALSE(report.shown.text.empty());
        }
        EXPECT_EQ(report.writeLog, c.writeLog);
        // An entry is expected exactly when the log is to be written, so even the RKERR_SUCCESS
        // row needs text.
        EXPECT_EQ(report.logEntry.empty(), !c.writeLog);
    }
}

TEST_F(ErrorReportTest, DetailsAreLoggedOnTheirOwnLineInOneEntry) {
    Fail("0x05/0x24", 0);
    const RkErrorReport report =
        RkPlanErrorReport(RKERR_SCSI_COMMAND, {false, false, true}, res, record, DriveFile);
    EXPECT_EQ(report.shown.details, "Scsi sense code: 0x05/0x24");
    EXPECT_EQ(report.logEntry, "Unable to send scsi command.\nScsi sense code: 0x05/0x24");
    // Empty details add no line break after the text.
    EXPECT_EQ(RkErrorLogEntry({"only", ""}), "only");
}

}  // namespace
