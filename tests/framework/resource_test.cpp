/*
 * Compares the texts CRkResource gives for result codes, player codes, progress steps, versions
 * and system errors with the wording expected in the tables below. The fixture joins a fake
 * product, an error record and the built-in string tables into one resource object with UI
 * language 0x0409, and tests change the fakes between calls to reach other branches. Information
 * flows both ways through the record: a failed lookup is saved there, and the operating system
 * error text is built from what was saved there before. Many tests preload the out string, because
 * whether a failure empties it or leaves it alone differs by method.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/resource.h"
#include "resources/string_tables.h"

namespace {

// Answers with fixed texts, so an expected string shows exactly where the title or a drive name
// was put in. The two failures of GetDriveDisplayName carry different codes, which lets a test
// tell an entry past the end from a data drive.
class FakeProduct : public IRkProductTexts {
public:
    RkResult GetProductTitle(std::uint16_t uiLangId, std::string* out) override {
        // Kept so that a test can check which language the resource asked for, as the title itself
        // is the same in all of them.
        titleLangs.push_back(uiLangId);
        *out = "TITLE";
        return RKERR_SUCCESS;
    }
    // Entries 1..6 are named "Drive n"; entry 0 is a data drive; past 6 there is none.
    RkResult GetDriveDisplayName(std::uint8_t entry, std::string* out) override {
        // Both failures return before out is touched; the tests that expect "unchanged" after a
        // failed lookup depend on this.
        if (entry > 6) {
            return RKERR_INVALID_DRIVE_INFO;
        }
        if (entry == 0) {
            return RKERR_INVALID_DRIVE_TYPE;
        }
        *out = "Drive " + std::to_string(entry);
        return RKERR_SUCCESS;
    }
    std::uint8_t GetFirstAppDriveEntry() override { return firstApp; }

    // With 3, the first application drive step names "Drive 3" and only four steps (entries 3 to
    // 6) have a name. Tests overwrite it to reach the wrap at 256 and the data drive.
    std::uint8_t firstApp = 3;
    std::vector<std::uint16_t> titleLangs;
};

class FakeSystemTexts : public IRkSystemErrorTexts {
public:
    // Appends instead of assigning, because the caller has already put its own lead text into out.
    // Each request is recorded with its language, which is how the tests see the language chosen
    // for display and for the log.
    bool Describe(std::uint32_t code, std::uint16_t langId, std::string* out) override {
        calls.emplace_back(code, langId);
        *out += "<system text " + std::to_string(code) + ">";
        return true;
    }
    std::vector<std::pair<std::uint32_t, std::uint16_t>> calls;
};

// An object that is already in the failed state once constructed, so a temporary can be passed
// straight to SaveStatus to fill the record with a chosen code and system error.
class Failing : public CRkBase {
public:
    Failing(RkResult code, std::uint32_t sys) : CRkBase("CRkScsi_Nt") { SetError(code, sys); }
};

class ResourceTest : public ::testing::Test {
protected:
    // TEST_F default-constructs the fixture, so its tests run with 0x0409; a test that needs
    // another language builds its own CRkResource.
    explicit ResourceTest(std::uint16_t lang = 0x0409)
        : res(&product, RkBuiltInStringTables(), lang) {
        // From here on the failures of res land in record, where tests read the code and the
        // source name.
        res.SetErrorRecord(&record);
    }
    // Declaration order matters: res is given the address of product when it is constructed, and
    // it is destroyed before product and record, so its pointers stay valid for its whole life.
    FakeProduct product;
    CRkError record;
    CRkResource res;
};

// Result codes with a message, the string id of the message and its English text.
struct ResultCase {
    // The id is listed beside each code because it can't be computed from it: -29 uses 3137 but
    // -30 uses 3170, and -31 and -32 use 3150 and 3149, in reverse order.
    RkResult code;
    int id;
    const char* text;
};
// One row for each code from 0 down to -60. Texts are compared as stored: the %s in the row for
// -11 is expected back unfilled, and the line breaks in the row for -60 are part of the message.
const ResultCase kResultCases[] = {
    {0, 3108, "Operation successful"},
    {-1, 3109,
     "System is low on memory.  Exit this application, close other applications, and try again."},
    {-2, 3110, "Internal program error: Position in array is invalid."},
    {-3, 3111, "Internal program error: Request is invalid"},
    {-4, 3112, "Internal program error: Drive type is invalid."},
    {-5, 3113, "Internal program error: Function not supported or not implemented."},
    {-6, 3114, "Incomplete Data"},
    {-7, 3115, "The response array is not initialized."},
    {-8, 3116, "Internal program error : Invalid media information request."},
    {-9, 3117, "Internal program error : Invalid drive information request."},
    {-10, 3118, "Internal program error : Data size exceeds array size allocated."},
    {-11, 3119, "Unable to open %s firmware file."},
    {-12, 3120, "Unable to read firmware file data."},
    {-13, 3121, "Unable to write firmware file data."},
    {-14, 3122, "No device found in recovery mode."},
    {-15, 3123, "Internal program error : Failed to create event object."},
    {-16, 3124, "Unable to write to device.  Device timeout."},
    {-17, 3125, "Unable to open registry key."},
    {-18, 3126,
     "Unable to find associated drive letter in the registry for the usb mass storage device."},
    {-19, 3127, "Internal program error : Unable to load WNASPI32.dll."},
    {-20, 3128,
     "Internal program error : Unable to get a function pointer address in WNASPI32.dll."},
    {-21, 3129, "Unable to initialize WNASPI32."},
    {-22, 3130, "The device is not connected to the USB port."},
    {-23, 3131, "Unable to send scsi command."},
    {-24, 3132, "Internal program error : Invalid device handle."},
    {-25, 3133, "DeviceIoControl() failed."},
    {-26, 3134, "Internal program error : Device state is not initialized."},
    {-27, 3135, "This operating system is not supported."},
    {-28, 3136, "Internal program error : Failed to load string from resource string table."},
    {-29, 3137, "Function returned a NULL drive object."},
    {-30, 3170, "Unable to find drive number in the media allocation table."},
    {-31, 3150, "Unable to lock the drive."},
    {-32, 3149, "Unable to unlock the drive."},
    {-33, 3174, "Invalid disk geometry."},
    {-34, 3175, "Unable to calculate disk geometry."},
    {-35, 3176, "Unable to calculate disk geometry."},
    {-36, 3178, "Failed to read disk sector"},
    {-37, 3179, "Failed to write disk sector"},
    {-38, 3177, "Unknown error in application."},
    {-39, 3180, "Invalid file system format."},
    {-40, 3195, "Unable to dismount the volume."},
    {-41, 3100, "Error loading icon"},
    {-42, 3197, "Log filename is missing in the command line option: /log"},
    {-43, 3210, "Media state is not initialized."},
    {-44, 3211, "Unable to load SETUPAPI.DLL."},
    {-45, 3212, "Unsupported version of SETUPAPI.DLL found."},
    {-46, 3213, "Unable to load CFGMGR32.DLL."},
    {-47, 3214, "Unsupported version of CFGMGR32.DLL found."},
    {-48, 3215, "Internal program error : SetupDiGetClassDevs() returned an error "},
    {-49, 3216, "Internal program error : SetupDiGetDeviceRegistryProperty() returned an error "},
    {-50, 3217, "Internal program error : Configuration Manager API returned an error "},
    {-51, 3219, "Internal program error : Unable to create Mutex Object."},
    {-52, 3220, "Found another application running but unable to bring it to foreground."},
    {-53, 3221,
     "The device is not connected to a USB port. Please reconnect the device, and press start "
     "button to update the firmware."},
    {-54, 3222,
     "The device is not connected to a USB port. The current software versions on the device "
     "cannot be determined."},
    {-55, 3622, "Unable to get drive map information."},
    {-56, 3623, "SCSI Command \"SC_GET_DISK_INFO\" returned invalid disk information."},
    {-57, 3624, "Update verification failed."},
    {-58, 3629,
     "You must have administrative user priveleges in order to perform a firmware update."},
    {-59, 3634, "Unable to delete settings.dat file"},
    {-60, 3647,
     "In order to perform this upgrade your player needs to be in recovery mode.\n\n1. Disconnect "
     "your player from your PC \n2. Close this application\n3. Re-start this application from "
     "Start > Programs\n4. Remove the battery from the player and then press and hold the "
     "Play/Pause button while you re-connect your player to your PC's USB port.\n5. Click "
     "\"Start\" to upgrade your player."},
};

// Codes reported by the player: runs of consecutive codes with consecutive string ids; the text of
// each code is the run's prefix followed by its own part.
struct DeviceRun {
    // Both ends belong to the run. A code's offset k from firstCode selects its text and its
    // string id alike: 0x0103 in the run from 0x0101 has k = 2, so it uses id 3223 + 2 = 3225 and
    // reads "Device reported - drive error, hardware failure".
    std::uint16_t firstCode;
    std::uint16_t lastCode;
    int firstId;
    // Joined to the text without a separator, so it carries its own trailing ", ". It is empty
    // where the texts are written out in full.
    const char* prefix;
    std::vector<const char*> texts;
};
// Ordered by string id, not by code: the ids run without a gap from 3223 to 3421, which is why
// code 0x0000 with id 3318 stands between the runs for 0x0500 and 0x0516. The codes do have gaps,
// such as 0x020E and 0x020F, and those must come back as undefined. A text inserted into a run
// shifts the id of everything after it in that run.
const DeviceRun kDeviceRuns[] = {
    {0x0101,
     0x010F,
     3223,
     "Device reported - drive error, ",
     {"invalid drive number", "drive not initialized", "hardware failure", "invalid drive type",
      "invalid drive info requested", "sector out of bonds", "a write failure",
      "drive write protected", "multi write in progress", "drive must have more than one sector",
      "multi write not setup", "write abort", "read failure", "media not allocated",
      "low level media format required"}},
    {0x0200,
     0x020D,
     3238,
     "Device reported - media error, ",
     {"hardware failure", "invalid media number", "media not initialized", "media not discovered",
      "invalid media info requested", "allocation too large", "media not erased", "media erased",
      "no regions in media", "maximum drives have reached", "media write protected",
      "invalid information requested", "too many bad blocks", "media not allocated"}},
    {0x0210, 0x0210, 3252, "", {"Device reported - media error, drive type not supported"}},
    {0x0301,
     0x0303,
     3253,
     "",
     {"Device reported - nand error, write physical sector program failed",
      "Device reported - error multi write, multi-write sector fifo overflow",
      "Device reported - error multi write, multi-write sector fifo underflow"}},
    {0x0401,
     0x0428,
     3256,
     "Device reported - nand data drive error, ",
     {"drive logical sector out of bounds",
      "r-block not found",
      "no free r-blocks",
      "error u-sector lookup internal_1",
      "drive sector not updated",
      "can't recycle u-sector map",
      "u-block lbas inconsistent",
      "h-sector-idx in u-block out of range",
      "can't recycle u-block",
      "bb-table full",
      "update not open",
      "error add u-sector internal_1",
      "can't get erased u-block",
      "no erased u-blocks",
      "can't erase free u-block",
      "error killing u-sector internal_1",
      "error killing u-sector internal_2",
      "return block not updated",
      "u-block protect table full",
      "ublock already protected",
      "ublock not protected",
      "error in u-block protect internal_1",
      "error in recover u-block protect internal_1",
      "error in recover u-block protect internal_2",
      "u-block not in u-table",
      "can't allocate u-sectors map",
      "can't initialize data regions list",
      "too many u-blocks in configuration",
      "u-sector index is not next",
      "usector already updated",
      "BgGC u-sector erase timeout",
      "BgGC h-sector copy timeout",
      "BgGC already enabled",
      "BgGC h-sector erase timeout",
      "BgGC sector not updated",
      "no stale u-blocks",
      "nand-is-ready timeout",
      "can't close update",
      "invalid logical sector",
      "invalid relative sector"}},
    {0x0500,
     0x0515,
     3296,
     "Device reported - nandhal error, ",
     {"nand-type mismatch",
      "lookup id failed",
      "error initializing port",
      "error writing port command",
      "error writing port address",
      "error reading port data",
      "error waiting for ready port",
      "error powering up flash pads",
      "error terminating port",
      "lockport timeout",
      "locknand timeout",
      "lockport locked",
      "locknand locked",
      "error writing data port",
      "GetStatus failed",
      "write failed",
      "read failed",
      "read id1 failed",
      "read id2 failed",
      "read idext failed",
      "SetNandBusy failed",
      "ASyncWait callback error"}},
    {0x0000, 0x0000, 3318, "", {"Device reported - nandhal compute ECC successful"}},
    {0x0516,
     0x051A,
     3319,
     "",
     {"Device reported - nandhal error, ECC not done",
      "Device reported - nandhal error, lock ECC timeout",
      "Device reported - nandhal error, lock ECC locked",
      "Device reported - nandhal ECC error fixed",
      "Device reported - nandhal error, ECC fix failed"}},
    {0x0600,
     0x060D,
     3324,
     "",
     {"Device reported - mmc media error, device not inserted",
      "Device reported - mmc media error, error reset failed",
      "Device reported - mmc media error, app command failed",
      "Device reported - mmc media error, error init failed",
      "Device reported - mmc media error, send OP timeout",
      "Device reported - mmc media error, read OCR failed",
      "Device reported - mmc media error, unsupported OCR voltages",
      "Device reported - mmc media error, read CSD failed",
      "Device reported - mmc media error, invalid CSD version",
      "Device reported - mmc media error, read CID failed",
      "Device reported - mmc media error, invalid CID",
      "Device reported - mmc data drive error, spec version not found",
      "Device reported - mmc data drive error, media not formatted",
      "Device reported - mmc data drive error, media not enumerated"}},
    {0x0700,
     0x0704,
     3338,
     "Device reported - mmc data drive error, ",
     {"write sector failed", "invalid sector", "read sector failed", "error write protected",
      "erase failed"}},
    {0x0800,
     0x0805,
     3343,
     "Device reported - mmc hal error, ",
     {"physical device blocked", "physical device not blocked", "SPI bus blocked",
      "SPI bus not blocked", "SPI driver init failed", "SPI bus init failed"}},
    {0x0810,
     0x0813,
     3349,
     "Device reported - mmc hal error, ",
     {"no command response", "bad start byte", "bad write status", "bad CSD write status"}},
    {0x0820,
     0x0824,
     3353,
     "Device reported - mmc hal error, ",
     {"start byte timeout", "write busy timeout", "CSD write busy timeout", "erase busy timeout",
      "register read timeout"}},
    {0x0830,
     0x0849,
     3358,
     "Device reported - mmc hal error, ",
     {"failed cmd0",  "failed cmd1",  "failed cmd9",  "failed cmd10", "failed cmd12",
      "failed cmd13", "failed cmd16", "failed cmd17", "failed cmd18", "failed cmd23",
      "failed cmd24", "failed cmd25", "failed cmd27", "failed cmd28", "failed cmd29",
      "failed cmd30", "failed cmd32", "failed cmd33", "failed cmd35", "failed cmd36",
      "failed cmd38", "failed cmd42", "failed cmd55", "failed cmd56", "failed cmd58",
      "failed cmd59"}},
    {0x0850,
     0x0855,
     3384,
     "Device reported - mmc hal error, ",
     {"failed acmd13", "failed acmd22", "failed acmd23", "failed acmd41", "failed acmd42",
      "failed acmd51"}},
    {0x0860,
     0x0879,
     3390,
     "Device reported - mmc hal error, ",
     {"failed response cmd0",  "failed response cmd1",  "failed response cmd9",
      "failed response cmd10", "failed response cmd12", "failed response cmd13",
      "failed response cmd16", "failed response cmd17", "failed response cmd18",
      "failed response cmd23", "failed response cmd24", "failed response cmd25",
      "failed response cmd27", "failed response cmd28", "failed response cmd29",
      "failed response cmd30", "failed response cmd32", "failed response cmd33",
      "failed response cmd35", "failed response cmd36", "failed response cmd38",
      "failed response cmd42", "failed response cmd55", "failed response cmd56",
      "failed response cmd58", "failed response cmd59"}},
    {0x0880,
     0x0885,
     3416,
     "Device reported - mmc hal error, ",
     {"failed response acmd13", "failed response acmd22", "failed response acmd23",
      "failed response acmd41", "failed response acmd42", "failed response acmd51"}},
};

}  // namespace

TEST_F(ResourceTest, EveryResultCodeHasItsMessage) {
    // Guards the table itself: codes 0 to -60 make 61 rows, and a lost row would otherwise go
    // unnoticed, since the loop checks only what is listed.
    ASSERT_EQ(std::size(kResultCases), 61u);
    for (const ResultCase& c : kResultCases) {
        SCOPED_TRACE(c.code);
        // Old content shows that the text is replaced, not appended to.
        std::string text = "stale";
        EXPECT_EQ(res.GetErrorText(c.code, &text, kTextDisplay), RKERR_SUCCESS);
        EXPECT_EQ(text, c.text);
        std::string byId;
        // The second lookup goes by id and asks for the log flavour, while the first went by code
        // for display. Both must agree, so a code mapped to the wrong id is caught unless the two
        // strings read the same.
        EXPECT_EQ(res.LoadText(c.id, &byId, kTextLog), RKERR_SUCCESS);
        EXPECT_EQ(byId, c.text) << "code " << c.code << " must use string " << c.id;
    }
}

TEST_F(ResourceTest, CodesWithoutMessageGiveUndefinedAndEmptyText) {
    // -61 is the first value past the table and 1 lies on the other side of 0. INT_MIN and INT_MAX
    // reach index arithmetic that could overflow: INT_MIN has no positive counterpart in an int,
    // so simply negating it would not work.
    for (const RkResult code : {1, -61, -62, -63, -65, -70, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(code);
        std::string text = "stale";
        EXPECT_EQ(res.GetErrorText(code, &text, kTextDisplay), RKERR_UNDEFINED_ERROR);
        // The out string is emptied on this failure, unlike with GetText, which leaves it as it
        // was.
        EXPECT_EQ(text, "");
    }
}

// Works in two passes over the same set: the first checks the listed codes and collects them, the
// second walks all 65536 values and expects the generic text for those not collected.
TEST_F(ResourceTest, EveryDeviceCodeHasItsTextAndNoOtherCodeHasOne) {
    std::set<std::uint16_t> known;
    for (const DeviceRun& run : kDeviceRuns) {
        // The + 1 is there because lastCode is included: 0x0101 to 0x010F is 15 texts. It has to
        // be an ASSERT, since a short list would make texts[k] read past its end.
        ASSERT_EQ(run.texts.size(), static_cast<std::size_t>(run.lastCode - run.firstCode + 1))
            << std::hex << run.firstCode;
        // A 16-bit counter is enough only while lastCode stays below 0xFFFF; with that value as
        // the end it would wrap to 0 and never leave the loop. The highest one in the table is
        // 0x0885.
        for (std::uint16_t code = run.firstCode; code <= run.lastCode; ++code) {
            SCOPED_TRACE(code);
            const std::size_t k = code - run.firstCode;
            const std::string expected = std::string(run.prefix) + run.texts[k];
            std::string text;
            EXPECT_EQ(res.GetDeviceErrorText(code, &text, kTextDisplay), RKERR_SUCCESS);
            EXPECT_EQ(text, expected);
            std::string byId;
            res.LoadText(run.firstId + static_cast<int>(k), &byId, kTextDisplay);
            EXPECT_EQ(byId, expected);
            known.insert(code);
        }
    }
    // A set drops duplicates, so a code listed in two runs would bring this below 199.
    EXPECT_EQ(known.size(), 199u);

    int undefined = 0;
    // The counter is wider than the codes, as a 16-bit one could never exceed 0xFFFF and the loop
    // would not end.
    for (std::uint32_t code = 0; code <= 0xFFFF; ++code) {
        if (known.count(static_cast<std::uint16_t>(code)) != 0) {
            continue;
        }
        std::string text;
        const RkResult r = res.GetDeviceErrorText(static_cast<std::uint16_t>(code), &text, 0);
        // An undefined player code fails and still gives a text that can be shown, whereas
        // GetErrorText gives an empty string for a code it doesn't know. Both halves are checked
        // together.
        if (r != RKERR_UNDEFINED_SENSE_CODE || text != "Device reported an undefined sense code") {
            ADD_FAILURE() << "code 0x" << std::hex << code << " gave " << r << " " << text;
            // Stops at the first mismatch, as one broken rule could otherwise report tens of
            // thousands of failures. The count after the loop then fails too.
            break;
        }
        ++undefined;
    }
    // 65536 - 199 = 65337 codes without a text of their own.
    EXPECT_EQ(undefined, 0x10000 - 199);
}

// The wording stands twice in the table, under ids 3175 and 3176, so the two codes can't be told
// apart by their text; only the code shows which one occurred.
TEST_F(ResourceTest, SameTextFromDifferentIds) {
    std::string a;
    std::string b;
    res.GetErrorText(RKERR_GEOMETRY_CALC, &a, kTextDisplay);
    res.GetErrorText(RKERR_GEOMETRY_CALC_ALT, &b, kTextDisplay);
    EXPECT_EQ(a, "Unable to calculate disk geometry.");
    EXPECT_EQ(a, b);
}

// The text has two parts: a fixed lead from the string table and a description of the system error
// found in the record. The same saved error is loaded three times, and only the language passed to
// Describe should change.
TEST_F(ResourceTest, OsErrorTextAppendsTheSystemDescriptionInTheFlavoursLanguage) {
    FakeSystemTexts sys;
    res.SetSystemErrorTexts(&sys);
    // Must come before the lookups, because LoadText takes no error number and finds the 5 in the
    // record.
    record.SaveStatus(Failing(RKERR_DEVICE_IO, 5));

    std::string text;
    EXPECT_EQ(res.LoadText(CRkResource::kIdOsError, &text, kTextDisplay), RKERR_SUCCESS);
    EXPECT_EQ(text, "Operating system reported error: <system text 5>");
    EXPECT_EQ(res.LoadText(CRkResource::kIdOsError, &text, kTextLog), RKERR_SUCCESS);
    // Set between the two log lookups, so the second and third recorded calls show the log
    // language before and after. Before it is set, the log uses 0x0409, which is also the language
    // the fixture passed.
    res.SetLogLanguage(kRkLangEnglish);
    res.LoadText(CRkResource::kIdOsError, &text, kTextLog);

    // In the order of the calls above: display, log, then log again with the language just set.
    const std::vector<std::pair<std::uint32_t, std::uint16_t>> expected = {
        {5, kRkLangUserDefault}, {5, 0x0409}, {5, kRkLangEnglish}};
    EXPECT_EQ(sys.calls, expected) << "display: user default; log: the log language";

    // A failure without a system error (a command the player refused) reports none.
    record.Clear();
    // Without a system error even the lead text is left out. The lookup still succeeds, and it
    // clears what the previous one had put into text.
    EXPECT_EQ(res.LoadText(CRkResource::kIdOsError, &text, kTextDisplay), RKERR_SUCCESS);
    EXPECT_EQ(text, "");
    EXPECT_EQ(sys.calls.size(), expected.size()) << "nothing asked of the system for code 0";
}

// No SetSystemErrorTexts call here, so the resource falls back to its own source of descriptions.
// The expected string is built with strerror because the wording belongs to the C library.
TEST_F(ResourceTest, OsErrorTextUsesErrnoTextsByDefault) {
    record.SaveStatus(Failing(RKERR_DEVICE_IO, ENOENT));
    std::string text;
    EXPECT_EQ(res.LoadText(CRkResource::kIdOsError, &text, kTextDisplay), RKERR_SUCCESS);
    EXPECT_EQ(text, std::string("Operating system reported error: ") + std::strerror(ENOENT));
}

TEST(ErrnoTextsTest, DescribesKnownCodesAndRefusesImpossibleOnes) {
    CRkErrnoTexts texts;
    // The lead text proves that Describe appends, which the operating system error text needs in
    // order to keep its own beginning.
    std::string out = "x: ";
    EXPECT_TRUE(texts.Describe(ENOENT, kRkLangUserDefault, &out));
    EXPECT_EQ(out, "x: No such file or directory");
    // 0x80000000 doesn't fit into the positive range of the int that strerror takes. The refusal
    // must leave out as it was, with no half-written text.
    EXPECT_FALSE(texts.Describe(0x80000000u, kRkLangUserDefault, &out));
    EXPECT_EQ(out, "x: No such file or directory");
}

// The place of the title is part of the translation: Korean puts it first, while English, German
// and Japanese put it after their own words. Joining the parts in one fixed order would break at
// least one of them.
TEST_F(ResourceTest, InitializingTextsPutTheTitleInTheLanguagesOrder) {
    struct Case {
        std::uint16_t lang;
        const char* expected;
    };
    // 0x0012 is Korean without a region: the low ten bits of 0x0412 are also 0x12, and both must
    // find the same table. A language without a table gets the English text.
    const Case cases[] = {
        {0x0412, "TITLE 초기화 중..."},  // Korean
        {0x0012, "TITLE 초기화 중..."},           {0x0409, "Initializing TITLE..."},
        {0x0419, "Initializing TITLE..."},  // Russian: no table, English
        {0x0407, "Initialisierung von TITLE..."}, {0x0411, "初期化中: TITLE..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        // Built anew for each case, so titleLangs holds only the requests of this language.
        FakeProduct p;
        CRkResource r(&p, RkBuiltInStringTables(), c.lang);
        // Two ids lead to the same text, and both need the title put in.
        for (const int id : {CRkResource::kIdInitializing1, CRkResource::kIdInitializing2}) {
            std::string text;
            EXPECT_EQ(r.LoadText(id, &text, kTextDisplay), RKERR_SUCCESS);
            EXPECT_EQ(text, c.expected);
        }
        ASSERT_FALSE(p.titleLangs.empty());
        // The product is asked with the full language id, even where the string itself fell back
        // to English: for 0x0419 the title is still requested in 0x0419.
        EXPECT_EQ(p.titleLangs.back(), c.lang) << "title asked in the user's UI language";
    }
}

// Follows one failed lookup through everything it affects: the return code, the out string, the
// object's own error, the shared record and the notice handler.
TEST_F(ResourceTest, MissingEntryGivesLoadTextAndIsRecorded) {
    std::vector<std::string> notices;
    // The handler refers to a local vector that is gone before the fixture's res is, so nothing
    // may trigger a notice once the test body has ended.
    res.SetNoticeHandler([&](std::string_view n) { notices.emplace_back(n); });

    std::string text = "stale";
    EXPECT_EQ(res.LoadText(9999, &text, kTextDisplay), RKERR_LOAD_TEXT);
    EXPECT_EQ(text, "");
    EXPECT_EQ(res.GetErrorCode(), RKERR_LOAD_TEXT);
    EXPECT_EQ(record.GetCode(), RKERR_LOAD_TEXT);
    EXPECT_EQ(record.GetSourceName(), "CRkResource");
    EXPECT_TRUE(notices.empty()) << "only the ids 4000 to 4020 are announced";

    text = "kept";
    EXPECT_EQ(res.GetText(9999, &text), RKERR_LOAD_TEXT);
    EXPECT_EQ(text, "kept") << "GetText leaves its out string alone on failure";

    // 4001 lies in the announced range and has no entry, so the handler is called once. The notice
    // is a fixed text that doesn't name the id.
    EXPECT_EQ(res.LoadText(4001, &text, kTextDisplay), RKERR_LOAD_TEXT);
    EXPECT_EQ(notices, std::vector<std::string>{"failed to load string"});

    // 4019 is in the range as well but does exist. The count staying at 1 shows that a notice
    // needs a failure, not just an id in the range.
    EXPECT_EQ(res.GetText(4019, &text), RKERR_SUCCESS);
    EXPECT_EQ(text, "Information");
    EXPECT_EQ(notices.size(), 1u);
}

// Some operation numbers carry a drive entry. From 7 and 18 the entry is the distance to that
// base: 8 gives entry 1 and 19 gives entry 1. From 30 and 41 the distance is added to the first
// application entry, here 3: 33 gives 3 + 3 = 6. The numbers 7, 18, 29 and 40 themselves succeed
// with an empty text.
TEST_F(ResourceTest, ProgressTexts) {
    struct Case {
        int operation;
        RkResult result;
        const char* text;  // nullptr: the out string stays as it was
    };
    // The rows sit on the edges of each range. The fake names entries up to 6, so 13 (entry 6)
    // succeeds and 14 (entry 7) fails; likewise 33 and 34 for application drives, while 50 asks
    // for entry 3 + 9 = 12. FAT areas count from 57: 61 is area 5 and 66 is area 10. Numbers
    // outside the known steps, -1 and 84, give an empty text and success.
    const Case cases[] = {
        {0, 0, ""},
        {1, 0, ""},
        {2, 0, "Initializing..."},
        {3, 0, "Locking drives"},
        {4, 0, "Erasing"},
        {5, 0, "Allocating Table"},
        {6, 0, "Verifying..."},
        {7, 0, ""},
        {8, 0, "Erasing: Drive 1"},
        {13, 0, "Erasing: Drive 6"},
        {14, RKERR_INVALID_DRIVE_INFO, nullptr},
        {17, RKERR_INVALID_DRIVE_INFO, nullptr},
        {18, 0, ""},
        {19, 0, "Writing: Drive 1"},
        {24, 0, "Writing: Drive 6"},
        {28, RKERR_INVALID_DRIVE_INFO, nullptr},
        {29, 0, ""},
        {30, 0, "Erasing: Drive 3"},  // first application entry + 0
        {33, 0, "Erasing: Drive 6"},
        {34, RKERR_INVALID_DRIVE_INFO, nullptr},
        {40, 0, ""},
        {41, 0, "Writing: Drive 3"},
        {50, RKERR_INVALID_DRIVE_INFO, nullptr},
        {51, 0, "Erasing data drive"},
        {52, 0, "Formatting..."},
        {53, 0, "Writing MBR"},
        {54, 0, "Writing Hidden Sectors"},
        {55, 0, "Writing PBS"},
        {56, 0, ""},
        {57, 0, "Writing FAT Area 1"},
        {61, 0, "Writing FAT Area 5"},
        {66, 0, "Writing FAT Area 10"},
        {67, 0, "Writing Directory Structure"},
        {68, 0, "Unlocking drives"},
        {69, 0, "Closing"},
        {70, 0, "Refreshing removable drive"},
        {71, 0, "Error"},
        {72, 0, "Complete"},
        {73, 0, "Loading content"},
        {74, 0, "Initializing..."},
        {75, 0, "Saving license data"},
        {76, 0, "Restoring license data"},
        {77, 0, "Initializing..."},
        {78, 0, "Ready"},
        {79, 0, "Please connect device"},
        {80, 0, "Searching"},
        {81, 0, "Resuming an update that did not finish"},
        {82, 0, "Keeping the player's files"},
        {83, 0, "Putting the player's files back"},
        {84, 0, ""},
        {-1, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // Neither empty nor a real text, so an emptied string and an untouched one can be told
        // apart. Numbers without a text empty it; a failed drive name leaves it alone.
        std::string text = "unchanged";
        EXPECT_EQ(res.GetProgressText(c.operation, &text, kTextDisplay), c.result);
        EXPECT_EQ(text, c.text != nullptr ? c.text : "unchanged");
    }
}

TEST_F(ResourceTest, ProgressEntryNumbersWrapAtByte) {
    // Operation 39 is 9 past the first application step, so the sum is 259, which becomes 3 in the
    // 8-bit entry number. Without the wrap the lookup would not reach "Drive 3".
    product.firstApp = 250;
    std::string text;
    EXPECT_EQ(res.GetProgressText(39, &text, kTextDisplay), RKERR_SUCCESS);  // (250 + 9) % 256
    EXPECT_EQ(text, "Erasing: Drive 3");
    // Now operation 30 leads to entry 0, the fake's data drive. The product's own error code comes
    // back unchanged instead of a general one.
    product.firstApp = 0;
    EXPECT_EQ(res.GetProgressText(30, &text, kTextDisplay), RKERR_INVALID_DRIVE_TYPE);
}

// The number is written out here, so it has to be changed together with the program's version.
// GetVersionText puts "Version: " before the same number that GetProgramVersion returns.
TEST_F(ResourceTest, VersionTexts) {
    std::string text;
    EXPECT_EQ(res.GetProgramVersion(&text), RKERR_SUCCESS);
    EXPECT_EQ(text, "1.785.7.009");
    EXPECT_EQ(res.GetVersionText(&text), RKERR_SUCCESS);
    EXPECT_EQ(text, "Version: 1.785.7.009");
    EXPECT_EQ(res.GetProductTitle(&text), RKERR_SUCCESS);
    EXPECT_EQ(text, "TITLE");
}

TEST_F(ResourceTest, IconsAreNotAvailableYet) {
    // Starts as null, so the check after the call shows only that no image was handed out, not
    // whether the pointer was written.
    const RkIconImage* icon = nullptr;
    EXPECT_EQ(res.LoadIconById(104, &icon), RKERR_LOAD_ICON);
    EXPECT_EQ(icon, nullptr);
    // A failed icon is saved in the shared record just as a failed text is.
    EXPECT_EQ(record.GetCode(), RKERR_LOAD_ICON);
    // Needs no object and no loaded icon, so the size can be asked even though the load of the
    // same id has just failed.
    EXPECT_EQ(CRkResource::IconSize(104), 32);
    EXPECT_EQ(CRkResource::IconSize(105), 16);
}

// With a null product, the texts that need it fail in different ways: a drive name gives the same
// code as an entry past the end, and the title gives the code of a missing text. A text that
// merely contains the title still succeeds.
TEST(ResourceWithoutProductTest, NamedTextsAndTitleFailCleanly) {
    CRkResource res(nullptr, RkBuiltInStringTables(), 0x0409);
    std::string text = "unchanged";
    // Operation 8 is an erase step that needs the name of entry 1, so it can't be answered without
    // a product.
    EXPECT_EQ(res.GetProgressText(8, &text, kTextDisplay), RKERR_INVALID_DRIVE_INFO);
    EXPECT_EQ(text, "unchanged");
    EXPECT_EQ(res.GetProductTitle(&text), RKERR_LOAD_TEXT);
    // The missing title counts as empty, and the words around it stay, which leaves the space
    // before the dots: "Initializing " + "" + "...".
    EXPECT_EQ(res.LoadText(CRkResource::kIdInitializing1, &text, kTextDisplay), RKERR_SUCCESS);
    EXPECT_EQ(text, "Initializing ...");
}
