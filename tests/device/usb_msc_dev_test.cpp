// The mass-storage device's one-command operations, each driven through success, a refusal by
// the player, a failure of the host and the protocol-level gate; and the store initialisations
// on their worker thread.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <set>
#include <sstream>

#include "device/usb_msc_dev.h"
#include "tests/protocol/bytes.h"
#include "tests/support/fakes.h"
#include "tests/support/scripted_scsi.h"

namespace {

// Runs each device operation from one table through four outcomes: success, refusal by the player,
// host failure and a protocol level that does not allow it. Operations() supplies the call, the
// expected bytes, the answer and the expected text, and each loop builds a new DeviceRig per pass
// so that no state carries over. The rig sets the protocol level directly, queues a reply in the
// scripted transport and lets the device use it. Separate tests cover table limits, handles after
// a reset, progress during store initialisation, and devices without a clock or a transport.
constexpr const char* kDeviceText =
    "Device reported - nand data drive error, drive sector not updated";

// Gives no prefix and no padding, so 0x0010 becomes "10". The wide parameter also keeps a uint8_t
// from being streamed as a character.
std::string Hex(std::uint64_t v) {
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}

AllocationTable TwoEntryTable() {
    AllocationTable t;
    t.count = 2;
    t.entries[0] = {1, System_t, 0x50, 0x00200000};
    t.entries[1] = {2, Data_t, 0x0A, 0x10000000};
    return t;
}

// One operation: how to call it (the text shows what it decoded, or the untouched output),
// what it sends, and what the player answers.
struct OperationCase {
    std::string name;
    // Writes its text after a failure too, because the failure tests use it to see whether the
    // output was left alone.
    std::function<RkResult(CRkUsbMscDev&, std::string* decoded)> run;
    Bytes cdb;
    Bytes dataOut;
    Bytes answer;
    std::string decoded;    // after success
    std::string untouched;  // after any failure
    // Must not be empty: the refusal and host failure tests dereference its last and first
    // element.
    std::set<int> levels;   // levels at which it is sent
    // Checked only for levels missing from the set above. Rows with kAllLevels have none, so their
    // 0 and empty text are fillers that are not compared.
    RkResult refused;       // result at any other level
    // Kept apart from untouched because a closed gate may still write a result: GetJanusStatus
    // gives "false" there but leaves "true" after a failure.
    std::string refusedDecoded;
};

// Also the range the gate test walks through, so a level added to another set has to be added here
// as well.
const std::set<int> kAllLevels = {0, 1, 2, 3, 4, 5, 6, 7};
// Level 4 is left out although 3 and 5 are in, so this gate is not a simple minimum.
const std::set<int> kDetailLevels = {3, 5, 6, 7};
const std::set<int> kResetLevels = {3, 4, 5, 6, 7};
const std::set<int> kStoreLevels = {4, 5, 6, 7};

std::vector<OperationCase> Operations() {
    return {
        {"GetMediaType",
         [](CRkUsbMscDev& d, std::string* t) {
             // 0xEE is the marker for an untouched output. This row prints in decimal, so it
             // appears as 238. Only the first of the four answer bytes carries the value.
             std::uint8_t v = 0xEE;
             const RkResult rc = d.GetMediaType(&v);
             *t = std::to_string(v);
             return rc;
         },
         Cdb16({0xC0, 0x02, 0x06}),
         {},
         {0x04, 0x00, 0x00, 0x00},
         "4",
         "238",
         kAllLevels,
         0,
         ""},
        {"GetMediaCapacity",
         [](CRkUsbMscDev& d, std::string* t) {
             // The answer is big-endian, and 01 DC D6 50 00 needs more than 32 bits, so a narrower
             // step on the way would lose the leading 1.
             std::uint64_t v = 0xEE;
             const RkResult rc = d.GetMediaCapacity(&v);
             *t = Hex(v);
             return rc;
         },
         Cdb16({0xC0, 0x02, 0x01}),
         {},
         {0, 0, 0, 0x01, 0xDC, 0xD6, 0x50, 0x00},
         "1dcd65000",
         "ee",
         kAllLevels,
         0,
         ""},
        {"GetMediaPageSize",
         [](CRkUsbMscDev& d, std::string* t) {
             std::uint32_t v = 0xEE;
             const RkResult rc = d.GetMediaPageSize(&v);
             *t = Hex(v);
             return rc;
         },
         Cdb16({0xC0, 0x02, 0x0B}),
         {},
         {0, 0, 0x08, 0x00},
         "800",
         "ee",
         kDetailLevels,
         RKERR_NOT_SUPPORTED,
         "ee"},
        {"GetNandManufacturerId",
         [](CRkUsbMscDev& d, std::string* t) {
             std::uint32_t v = 0xEE;
             const RkResult rc = d.GetNandManufacturerId(&v);
             *t = Hex(v);
             return rc;
         },
         Cdb16({0xC0, 0x02, 0x0C}),
         {},
         {0, 0, 0, 0xEC},
         "ec",
         "ee",
         kDetailLevels,
         RKERR_NOT_SUPPORTED,
         "ee"},
        {"GetNandId",
         [](CRkUsbMscDev& d, std::string* t) {
             std::array<std::uint8_t, 8> v;
             v.fill(0xEE);
             const RkResult rc = d.GetNandId(&v);
             // Needed because the loop appends. Bytes are not padded, so the last three, 01 02 03,
             // show as "123".
             t->clear();
             for (const std::uint8_t b : v) {
                 *t += Hex(b);
             }
             return rc;
         },
         Cdb16({0xC0, 0x02, 0x0D}),
         {},
         {0xEC, 0xD7, 0x55, 0xB6, 0x78, 0x01, 0x02, 0x03},
         "ecd755b678123",
         "eeeeeeeeeeeeeeee",
         kDetailLevels,
         RKERR_NOT_SUPPORTED,
         "eeeeeeeeeeeeeeee"},
        {"GetChipSelectCount",
         [](CRkUsbMscDev& d, std::string* t) {
             std::uint32_t v = 0xEE;
             const RkResult rc = d.GetChipSelectCount(&v);
             *t = Hex(v);
             return rc;
         },
         Cdb16({0xC0, 0x02, 0x0E}),
         {},
         {0, 0, 0, 2},
         "2",
         "ee",
         kDetailLevels,
         RKERR_NOT_SUPPORTED,
         "ee"},
        {"GetChipSerialNumberSize",
         [](CRkUsbMscDev& d, std::string* t) {
             std::uint16_t v = 0xEE;
             const RkResult rc = d.GetChipSerialNumberSize(&v);
             *t = Hex(v);
             return rc;
         },
         Cdb16({0xC0, 0x32, 0x00}),
         {},
         {0x00, 0x10},
         "10",
         "ee",
         kDetailLevels,
         RKERR_NOT_SUPPORTED,
         "ee"},
        {"GetChipSerialNumber",
         [](CRkUsbMscDev& d, std::string* t) {
             // Four bytes, the same length as the answer. Just one command may be sent, so the
             // size is not asked for first with the C0 32 00 command.
             CRkByteArray v(4);
             v.Fill(0xEE);
             const RkResult rc = d.GetChipSerialNumber(&v);
             *t = v.ToHexString();
             return rc;
         },
         Cdb16({0xC0, 0x32, 0x01}),
         {},
         {0xDE, 0xAD, 0xBE, 0xEF},
         "0xde, 0xad, 0xbe, 0xef",
         "0xee, 0xee, 0xee, 0xee",
         kDetailLevels,
         RKERR_NOT_SUPPORTED,
         "0xee, 0xee, 0xee, 0xee"},
        {"GetDeviceProperty",
         [](CRkUsbMscDev& d, std::string* t) {
             // This value is read low byte first, unlike the other numbers in the table: 00 00 20
             // 00 becomes 0x00200000, where big-endian would give 0x2000. The argument 1 travels
             // as the third CDB byte.
             std::uint32_t v = 0xEE;
             const RkResult rc = d.GetDeviceProperty(1, &v);
             *t = Hex(v);
             return rc;
         },
         Cdb16({0xC0, 0x45, 0x01}),
         {},
         {0x00, 0x00, 0x20, 0x00},
         "200000",
         "ee",
         kDetailLevels,
         RKERR_NOT_SUPPORTED,
         "ee"},
        {"GetChipId",
         [](CRkUsbMscDev& d, std::string* t) {
             // Read high byte first: 37 80 gives 0x3780.
             std::uint16_t v = 0xEE;
             const RkResult rc = d.GetChipId(&v);
             *t = Hex(v);
             return rc;
         },
         Cdb16({0xC0, 0x30}),
         {},
         {0x37, 0x80},
         "3780",
         "ee",
         kAllLevels,
         0,
         ""},
        {"GetRomRevision",
         [](CRkUsbMscDev& d, std::string* t) {
             std::uint16_t v = 0xEE;
             const RkResult rc = d.GetRomRevision(&v);
             *t = Hex(v);
             return rc;
         },
         Cdb16({0xC0, 0x37}),
         {},
         {0x00, 0x03},
         "3",
         "ee",
         kAllLevels,
         0,
         ""},
        {"EraseMedia",
         [](CRkUsbMscDev& d, std::string* t) {
             // The call has no output, so the text shows the device's own erased flag, which may
             // be set only once the player has accepted the command.
             const RkResult rc = d.EraseMedia(1);
             *t = d.IsMediaErased() ? "erased" : "not erased";
             return rc;
         },
         Cdb16({0xC1, 0x07, 0x01}),
         {},
         {},
         "erased",
         "not erased",
         kAllLevels,
         0,
         ""},
        {"GetAllocationTable",
         [](CRkUsbMscDev& d, std::string* t) {
             AllocationTable v;
             // An impossible count as the marker. The entries start at zero, so an untouched table
             // prints as "ee 0 0".
             v.count = 0xEE;
             const RkResult rc = d.GetAllocationTable(&v);
             *t = Hex(v.count) + " " + Hex(v.entries[1].tag) + " " + Hex(v.entries[1].size);
             return rc;
         },
         Cdb16({0xC0, 0x05, 0x14}),
         {},
         [] {
             // A two-byte count, then eleven bytes per entry: number, type, tag and an eight-byte
             // big-endian size. The second entry, 02 00 0A and so on, decodes to tag 0x0A and size
             // 0x10000000.
             Bytes b = {0x00, 0x02, 0x01, 0x01, 0x50, 0, 0, 0, 0,    0, 0x20, 0,
                        0,    0x02, 0x00, 0x0A, 0,    0, 0, 0, 0x10, 0, 0,    0};
             // The player answers with the full table: 2 + 20 * 11 = 222 bytes, with unused
             // entries zero. The CDB asks for twenty entries (0x14).
             b.resize(222, 0);
             return b;
         }(),
         "2 a 10000000",
         "ee 0 0",
         kAllLevels,
         0,
         ""},
        {"AllocateMedia",
         [](CRkUsbMscDev& d, std::string* t) {
             *t = "-";
             // Only the return code matters here, so "-" stands for all outcomes. The data is
             // packed at ten bytes per entry without its number, and the length is eleven per
             // entry: two entries take 20 bytes and two zeros follow.
             return d.AllocateMedia(TwoEntryTable());
         },
         Cdb16({0xC1, 0x06, 0x02}),
         {0x01, 0x50, 0, 0, 0, 0, 0, 0x20, 0, 0, 0x00, 0x0A, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0},
         {},
         "-",
         "-",
         kAllLevels,
         0,
         ""},
        {"ResetToRecovery",
         [](CRkUsbMscDev& d, std::string* t) {
             // The handle has to be looked at after the call. An accepted reset makes the device
             // drop it without closing, while a refused or failed one leaves it open.
             const RkResult rc = d.ResetToRecovery();
             *t = d.GetTransport()->IsOpen() ? "open" : "forgotten";
             return rc;
         },
         Cdb16({0xC1, 0x42}),
         {},
         {},
         "forgotten",
         "open",
         kResetLevels,
         RKERR_NOT_SUPPORTED,
         "open"},
        {"ResetToUpdater",
         [](CRkUsbMscDev& d, std::string* t) {
             // Follows the same handle rule as ResetToRecovery and differs in the command byte,
             // 0x44 instead of 0x42.
             const RkResult rc = d.ResetToUpdater();
             *t = d.GetTransport()->IsOpen() ? "open" : "forgotten";
             return rc;
         },
         Cdb16({0xC1, 0x44}),
         {},
         {},
         "forgotten",
         "open",
         kResetLevels,
         RKERR_NOT_SUPPORTED,
         "open"},
        {"GetJanusStatus",
         [](CRkUsbMscDev& d, std::string* t) {
             // Starts as true because the answer 00 decodes to false; otherwise success and an
             // untouched output would look the same. Outside levels 4 and 5 the call succeeds with
             // false and asks nothing.
             bool v = true;
             const RkResult rc = d.GetJanusStatus(&v);
             *t = v ? "true" : "false";
             return rc;
         },
         Cdb16({0xC0, 0x40}),
         {},
         {0x00},
         "false",
         "true",
         {4, 5},
         RKERR_SUCCESS,
         "false"},
        {"InitializeJanus",
         [](CRkUsbMscDev& d, std::string* t) {
             *t = "-";
             // Below level 4 this counts as done: it returns success without sending, where the
             // reset rows answer "not supported".
             return d.InitializeJanus();
         },
         Cdb16({0xC1, 0x41}),
         {},
         {},
         "-",
         "-",
         kStoreLevels,
         RKERR_SUCCESS,
         "-"},
        {"InitializeDataStore",
         [](CRkUsbMscDev& d, std::string* t) {
             *t = "-";
             // Has the same gate as InitializeJanus, but its command carries a third byte, here
             // 0x00.
             return d.InitializeDataStore();
         },
         Cdb16({0xC1, 0x43, 0x00}),
         {},
         {},
         "-",
         "-",
         kStoreLevels,
         RKERR_SUCCESS,
         "-"},
    };
}

// The device with a scripted transport and fakes of everything the engine provides.
struct DeviceRig {
    DeviceRig() {
        // A timed wait lets the worker run to its end: no virtual second ever passes.
        clock.onTimedWait = [](std::uint32_t) { return true; };
        auto transport = std::make_unique<CRkScriptedScsi>(Context());
        // Taken before the move below, which empties the unique_ptr. The device owns the transport
        // from then on.
        scsi = transport.get();
        device = std::make_unique<CRkUsbMscDev>(Context(), std::move(transport));
        // The reset rows tell "open" from "forgotten", so the handle must be open before any
        // operation runs.
        scsi->Open();
    }

    RkDeviceContext Context() { return {&error, &resource, &logger, &progress, &clock}; }

    CRkError error;
    CRkFakeResource resource;
    CRkRecordingLogger logger;
    CRkRecordingProgress progress;
    CRkFakeClock clock;
    // Does not own the transport, and is valid only as long as device lives.
    CRkScriptedScsi* scsi = nullptr;
    // Declared last so that it is destroyed first, while the fakes that it and its transport point
    // to still exist.
    std::unique_ptr<CRkUsbMscDev> device;
};

// Gives the TEST_F cases one rig each. The table tests use plain TEST and build their own, as they
// need a new one per row.
class UsbMscDevTest : public ::testing::Test, public DeviceRig {};

}  // namespace

TEST(UsbMscDevOperationsTest, SuccessSendsExactlyTheCommandAndDecodesTheAnswer) {
    for (const OperationCase& c : Operations()) {
        for (const int level : c.levels) {
            SCOPED_TRACE(c.name + " at level " + std::to_string(level));
            DeviceRig f;
            // Sets the level without asking the player, so the operation's own command is the only
            // one in the record.
            f.scsi->SetFoundProtocolMajor(static_cast<std::uint8_t>(level));
            f.scsi->Then(RkScriptedReply::Ok(c.answer));
            std::string decoded;
            EXPECT_EQ(c.run(*f.device, &decoded), RKERR_SUCCESS);
            EXPECT_EQ(decoded, c.decoded);
            const auto sent = f.scsi->Sent();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].cdb, c.cdb);
            EXPECT_EQ(sent[0].dataOut, c.dataOut);
            // Holds for the two resets as well: they forget the handle but do not close it.
            EXPECT_EQ(f.scsi->CloseCount(), 0);
        }
    }
}

TEST(UsbMscDevOperationsTest, RefusalByThePlayerCarriesItsErrorText) {
    for (const OperationCase& c : Operations()) {
        SCOPED_TRACE(c.name);
        DeviceRig f;
        // The set is ordered, so this is the highest allowed level: 7 for most rows, 5 for
        // GetJanusStatus.
        f.scsi->SetFoundProtocolMajor(static_cast<std::uint8_t>(*c.levels.rbegin()));
        f.scsi->Then(RkScriptedReply::DeviceError(0x0405));
        std::string decoded;
        EXPECT_EQ(c.run(*f.device, &decoded), RKERR_SCSI_COMMAND);
        EXPECT_EQ(decoded, c.untouched);
        EXPECT_EQ(f.error.GetCode(), RKERR_SCSI_COMMAND);
        EXPECT_EQ(f.error.GetExtraText(), kDeviceText);
        // One send proves that the refusal came from the player and that the command was not
        // repeated.
        EXPECT_EQ(f.scsi->SentCount(), 1u);
    }
}

TEST(UsbMscDevOperationsTest, HostFailureIsReturnedAndRecorded) {
    for (const OperationCase& c : Operations()) {
        SCOPED_TRACE(c.name);
        DeviceRig f;
        // The lowest allowed level this time, so the two failure tests together touch both ends of
        // each gate.
        f.scsi->SetFoundProtocolMajor(static_cast<std::uint8_t>(*c.levels.begin()));
        // Empty script: the player is gone.
        std::string decoded;
        EXPECT_EQ(c.run(*f.device, &decoded), RKERR_DEVICE_IO);
        EXPECT_EQ(decoded, c.untouched);
        EXPECT_EQ(f.error.GetCode(), RKERR_DEVICE_IO);
        EXPECT_EQ(f.error.GetSysCode(), CRkScriptedScsi::kDisconnectedError);
    }
}

TEST(UsbMscDevOperationsTest, LevelsOutsideTheGateSendNothing) {
    for (const OperationCase& c : Operations()) {
        for (const int level : kAllLevels) {
            if (c.levels.count(level) != 0) {
                continue;
            }
            SCOPED_TRACE(c.name + " at level " + std::to_string(level));
            DeviceRig f;
            f.scsi->SetFoundProtocolMajor(static_cast<std::uint8_t>(level));
            // A usable answer is ready, so an operation that ignored its gate would succeed and be
            // noticed.
            f.scsi->Then(RkScriptedReply::Ok(c.answer));
            std::string decoded;
            EXPECT_EQ(c.run(*f.device, &decoded), c.refused);
            EXPECT_EQ(decoded, c.refusedDecoded);
            EXPECT_EQ(f.scsi->SentCount(), 0u);
            // The gate comes before any display: a skipped store initialisation must not show even
            // its status line.
            EXPECT_TRUE(f.progress.Calls().empty());
        }
    }
}

TEST_F(UsbMscDevTest, AllocationTableTooLargeToSendIsRefusedUnsent) {
    AllocationTable table;
    // One more than the twenty entries a table answer has room for. The count is checked before a
    // command is sent, although the queued reply would have accepted it.
    table.count = 21;
    scsi->Then(RkScriptedReply::Ok());
    EXPECT_EQ(device->AllocateMedia(table), RKERR_INVALID_REQUEST);
    EXPECT_EQ(scsi->SentCount(), 0u);
}

TEST_F(UsbMscDevTest, AllocationTableWithALyingCountKeepsTwentyEntries) {
    Bytes answer(222, 0);
    // The count is big-endian, so 01 00 means 256, while the 222 bytes hold twenty. The call
    // refuses the answer instead of reading past its end.
    answer[0] = 0x01;  // 256 entries claimed
    scsi->SetFoundProtocolMajor(5);
    scsi->Then(RkScriptedReply::Ok(answer));
    AllocationTable table;
    EXPECT_EQ(device->GetAllocationTable(&table), RKERR_INVALID_REQUEST);
    EXPECT_EQ(table, AllocationTable{});  // a refused table changes nothing
}

TEST_F(UsbMscDevTest, FailedResetKeepsTheHandle) {
    scsi->SetFoundProtocolMajor(5);
    scsi->Then(RkScriptedReply::DeviceError(0x0102));
    // The handle is dropped only after an accepted reset. Here the player is still on the bus, and
    // the caller can go on using the open handle.
    EXPECT_EQ(device->ResetToUpdater(), RKERR_SCSI_COMMAND);
    EXPECT_TRUE(scsi->IsOpen());
    EXPECT_EQ(error.GetExtraText(), "Device reported - drive error, drive not initialized");
}

// A scripted transport runs the command on the calling thread and never waits: the store
// initialisation shows its status and first step only.
TEST_F(UsbMscDevTest, StoreInitialisationOnATransportThatDoesNotWait) {
    scsi->SetFoundProtocolMajor(4);
    scsi->Then(RkScriptedReply::Ok());
    EXPECT_EQ(device->InitializeJanus(), RKERR_SUCCESS);
    EXPECT_EQ(progress.Calls(), (std::vector<std::string>{"status 74/10", "step"}));
    const auto sent = scsi->Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cdb, Cdb16({0xC1, 0x41}));
    // Store initialisation gets 600 seconds, the same as allocating media, against 120 for the
    // short commands.
    EXPECT_EQ(sent[0].timeoutSeconds, 600u);
}

TEST_F(UsbMscDevTest, StoreInitialisationFailureIsReported) {
    scsi->SetFoundProtocolMajor(6);
    scsi->Then(RkScriptedReply::DeviceError(0x0405));
    EXPECT_EQ(device->InitializeDataStore(), RKERR_SCSI_COMMAND);
    EXPECT_EQ(error.GetExtraText(), kDeviceText);
    // Only the first call is checked: the status is shown before the result is known, so it
    // appears for a failed run too.
    EXPECT_EQ(progress.Calls().front(), "status 74/10");
}

TEST(UsbMscDevWithoutClockTest, StoreInitialisationRunsOnTheCallingThread) {
    CRkRecordingProgress progress;
    // Everything except the progress sink keeps its default, so the device must cope without an
    // error object, logger, catalogue or clock.
    RkDeviceContext context;
    context.pProgress = &progress;
    auto transport = std::make_unique<CRkScriptedScsi>(context);
    CRkScriptedScsi* scsi = transport.get();
    CRkUsbMscDev device(context, std::move(transport));
    scsi->SetFoundProtocolMajor(5);
    scsi->Then(RkScriptedReply::Ok());
    EXPECT_EQ(device.InitializeJanus(), RKERR_SUCCESS);
    EXPECT_EQ(scsi->SentCount(), 1u);
    // The same two calls as on the rig with a clock, so a missing clock changes neither the
    // display nor the result.
    EXPECT_EQ(progress.Calls(), (std::vector<std::string>{"status 74/10", "step"}));
}

TEST(UsbMscDevWithoutTransportTest, OperationsReportTheMissingTransport) {
    // Both an empty context and a null transport: the operation has to return its code without
    // having anywhere to record it.
    CRkUsbMscDev device({}, nullptr);
    std::uint16_t chipId = 7;
    EXPECT_EQ(device.GetChipId(&chipId), RKERR_DEVICE_NOT_INITIALIZED);
    // The output keeps its 7, as it does after other failures.
    EXPECT_EQ(chipId, 7);
    EXPECT_EQ(device.GetObjectName(), "CRkUsbMscDev");
}
