// The host-backed transport against a scripted disk: what reaches the host for each kind of
// command, every failure path with its code, log line and error record, the volume retries, the
// keep-alive while a command runs, and sector and partition offsets beyond 4 GiB.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "device/scsi_host.h"
#include "platform/sim/sim_host.h"
#include "protocol/commands.h"
#include "sim/player.h"
#include "tests/support/fakes.h"
#include "tests/support/host_doubles.h"

namespace {

// A host whose volume D: is a scripted disk; everything else is the simulated desktop.
class OneDiskHost : public CRkForwardingHost {
public:
    explicit OneDiskHost(rk::IRkHost& inner) : CRkForwardingHost(inner) {}
    // Runs on each disk as it is opened, before the transport gets the handle. A change made while
    // a handle is open therefore has no effect until the transport closes and opens again.
    std::function<void(CRkScriptedDisk&)> setup;
    // Shared with every disk this host opens, so what a disk recorded can still be read after its
    // handle has been closed.
    std::shared_ptr<RkScriptedDiskLog> log = std::make_shared<RkScriptedDiskLog>();
    // Any letter but D is reported as not found, which gives the tests a volume that cannot be
    // opened.
    rk::RkSysError OpenVolume(char letter, std::unique_ptr<rk::IRkDiskHandle>& handle) override {
        if (letter != 'D') {
            return rk::kSysErrNotFound;
        }
        auto disk = std::make_unique<CRkScriptedDisk>(log);
        if (setup) {
            setup(*disk);
        }
        handle = std::move(disk);
        return rk::kSysOk;
    }
};

// The transport is declared last because its context points at the doubles above it: they are
// built before it and destroyed after it.
class ScsiHostTest : public ::testing::Test {
protected:
    ScsiHostTest() {
        // A command's worker finishes at once; the caller's timed waits block until it has.
        clock.onTimedWait = [](std::uint32_t) { return true; };
        // Selects the volume without opening it. A test may call Open itself or leave it to
        // ExecuteCdb, which opens the volume when needed.
        transport.SetDriveLetter('D');
    }
    RkDeviceContext Context() { return {&error, &resource, &logger, &progress, &clock, &host}; }
    // Reads through host.log each time, so it also sees a log that a test has reset in place.
    const RkScriptedDiskLog& Log() const { return *host.log; }

    rk::CRkSimHost sim;
    OneDiskHost host{sim};
    CRkError error;
    CRkFakeResource resource;
    CRkRecordingLogger logger;
    CRkRecordingProgress progress;
    CRkFakeClock clock;
    CRkScsiHost transport{Context(), host, RkMscIdentity{"ZUMA", "HALCYRA", 1, 2}};
};

CRkByteArray Bytes(std::vector<std::uint8_t> v) {
    CRkByteArray a(static_cast<std::uint32_t>(v.size()));
    a.WriteBytes(v, 0);
    return a;
}

}  // namespace

TEST_F(ScsiHostTest, EachKindOfCommandReachesTheHostWithItsDirectionAndData) {
    struct Case {
        const char* name;
        // The command block with the outgoing data right behind it, the way ExecuteCdb takes both
        // in one array. dataOut says how many bytes at the end are data.
        std::vector<std::uint8_t> cdbData;
        bool writing;
        std::uint32_t responseSize;
        // Follows from whether there is data to move, not from the writing flag alone: a write
        // without data and a read with an empty response both go out as kNone.
        rk::RkScsiDirection direction;
        std::size_t dataOut;
        std::size_t dataIn;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"vendor read",
         {0xC0, 0x12, 0x03, 0x04},
         false,
         8,
         rk::RkScsiDirection::kIn,
         0,
         8,
         "    Sending Vendor-Specific SCSI Read cmd: 0x12(18), type: 0x03(3), timeout: 30 "
         "seconds."},
        {"vendor write with data",
         {0xC1, 0x21, 0x05, 0x00, 0xAA, 0xBB, 0xCC},
         true,
         0,
         rk::RkScsiDirection::kOut,
         3,
         0,
         "    Sending Vendor-Specific SCSI Write cmd: 0x21(33), type: 0x05(5), timeout: 30 "
         "seconds."},
        {"write without data (a reset)",
         {0xC1, 0x30, 0x00, 0x00},
         true,
         0,
         rk::RkScsiDirection::kNone,
         0,
         0,
         "    Sending Vendor-Specific SCSI Write cmd: 0x30(48), type: 0x00(0), timeout: 30 "
         "seconds."},
        {"read with an empty response",
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
         false,
         0,
         rk::RkScsiDirection::kNone,
         0,
         0,
         "    Sending Formal SCSI cmd: 0x00(0), timeout: 30 seconds."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The transport stays open from case to case and its disk keeps adding to the same log, so
        // the log is emptied to leave just this case's request.
        host.log->requests.clear();
        const std::size_t linesBefore = logger.Lines().size();
        CRkByteArray response(c.responseSize);
        // For the vendor write, 7 bytes less 3 of data leave a command block of 4. The host must
        // get those 4 as the command and the other 3 as the data.
        const auto cdbLength = static_cast<std::uint8_t>(c.cdbData.size() - c.dataOut);
        ASSERT_EQ(transport.ExecuteCdb(Bytes(c.cdbData), cdbLength, c.writing, response, 30),
                  RKERR_SUCCESS);
        ASSERT_EQ(Log().requests.size(), 1u);
        const auto& r = Log().requests[0];
        EXPECT_EQ(r.cdb,
                  std::vector<std::uint8_t>(c.cdbData.begin(), c.cdbData.begin() + cdbLength));
        EXPECT_EQ(r.direction, c.direction);
        EXPECT_EQ(r.dataOut,
                  std::vector<std::uint8_t>(c.cdbData.begin() + cdbLength, c.cdbData.end()));
        EXPECT_EQ(r.dataInSize, c.dataIn);
        EXPECT_EQ(r.timeoutSec, 30u);
        // A command that succeeds adds exactly one line, the one announcing it; nothing is logged
        // about its end.
        ASSERT_EQ(logger.Lines().size(), linesBefore + 1);
        EXPECT_EQ(logger.Lines().back(), c.line);
    }
    EXPECT_EQ(error.GetCode(), RKERR_SUCCESS);
}

TEST_F(ScsiHostTest, AnswerIsCopiedAndAShortAnswerShortensTheResponse) {
    host.setup = [](CRkScriptedDisk& d) {
        d.onScsi = [](const rk::RkScsiRequest& r) {
            rk::RkScsiResult result;
            // Three bytes are filled and reported although the buffer has room for eight.
            for (std::size_t i = 0; i < 3; ++i) {
                r.dataIn[i] = static_cast<std::uint8_t>(0x10 + i);
            }
            result.bytesTransferred = 3;
            return result;
        };
    };
    CRkByteArray response(8);
    ASSERT_EQ(transport.ExecuteCdb(Bytes({0xC0, 0x01, 0, 0}), 4, false, response, 5),
              RKERR_SUCCESS);
    // The response was created with 8 bytes and comes back with 3. A caller has to go by the count
    // after the call, not by the size it asked for.
    EXPECT_EQ(std::vector<std::uint8_t>(response.Bytes().begin(), response.Bytes().end()),
              (std::vector<std::uint8_t>{0x10, 0x11, 0x12}));
}

TEST_F(ScsiHostTest, HostFailureIsLoggedAndRecordedAsDeviceIo) {
    host.setup = [](CRkScriptedDisk& d) {
        d.onScsi = [](const rk::RkScsiRequest&) {
            rk::RkScsiResult result;
            // A system error means the command did not get through at all, as opposed to a command
            // that the player refuses with a SCSI status.
            result.systemError = rk::kSysErrNoDevice;
            return result;
        };
    };
    CRkByteArray response(4);
    EXPECT_EQ(transport.ExecuteCdb(Bytes({0xC0, 0x02, 0, 0}), 4, false, response, 5),
              RKERR_DEVICE_IO);
    // The system error is printed in hex and then in decimal: 0x13 is 19.
    EXPECT_EQ(logger.Lines().back(), "     FAILED! error: 0x00000013(19)");
    EXPECT_EQ(error.GetSourceName(), "CRkScsiHost");
    EXPECT_EQ(error.GetCode(), RKERR_DEVICE_IO);
    EXPECT_EQ(error.GetSysCode(), rk::kSysErrNoDevice);
    // The transport starts its next operation clean.
    EXPECT_EQ(transport.GetErrorCode(), RKERR_SUCCESS);
    EXPECT_EQ(transport.GetSystemError(), 0u);
}

TEST_F(ScsiHostTest, RefusalLogsTheSenseAndRecordsThePlayersText) {
    host.setup = [](CRkScriptedDisk& d) {
        d.onScsi = [](const rk::RkScsiRequest&) {
            rk::RkScsiResult result;
            // The host call itself succeeds here; the non-zero status makes it a refusal. The
            // result is RKERR_SCSI_COMMAND and not RKERR_DEVICE_IO, so a caller can tell the two
            // apart.
            result.scsiStatus = 2;
            result.sense = {0x70, 0, 0x09, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x04, 0x05, 0, 0, 0, 0};
            result.senseLength = 18;
            return result;
        };
    };
    CRkByteArray response(4);
    EXPECT_EQ(transport.ExecuteCdb(Bytes({0xC0, 0x02, 0, 0}), 4, false, response, 5),
              RKERR_SCSI_COMMAND);
    // All 18 bytes given by senseLength are printed, as two hex digits each, so the 10 in the data
    // above shows as 0A.
    EXPECT_EQ(logger.Lines().back(),
              "     SCSI SENSE ERROR! data: 70 00 09 00 00 00 00 0A 00 00 "
              "00 00 04 05 00 00 00 00");
    EXPECT_EQ(error.GetCode(), RKERR_SCSI_COMMAND);
    EXPECT_EQ(error.GetExtraText(),
              "Device reported - nand data drive error, drive sector not updated");
    // The sense data stays readable after the failure, although the transport's own error code has
    // already been cleared.
    ASSERT_NE(transport.GetSenseData(), nullptr);
    EXPECT_EQ(transport.GetSenseData()->GetCount(), 18u);
    EXPECT_EQ(transport.GetErrorCode(), RKERR_SUCCESS);
}

TEST_F(ScsiHostTest, VolumeThatCannotBeOpenedKeepsTheSystemErrorUnrecorded) {
    transport.SetDriveLetter('Q');
    CRkByteArray response(4);
    // ExecuteCdb tries to open the volume first and fails there, so no command is announced in the
    // log. Unlike a failed command, this leaves the system error in the transport and the error
    // record untouched.
    EXPECT_EQ(transport.ExecuteCdb(Bytes({0xC0, 0x02, 0, 0}), 4, false, response, 5),
              RKERR_INVALID_HANDLE);
    EXPECT_EQ(transport.GetSystemError(), rk::kSysErrNotFound);
    EXPECT_EQ(error.GetCode(), RKERR_SUCCESS);
    EXPECT_TRUE(logger.Lines().empty());
    EXPECT_FALSE(transport.IsOpen());
    // Closing what is not open changes nothing.
    EXPECT_EQ(transport.Close(), RKERR_SUCCESS);
}

TEST_F(ScsiHostTest, VolumeOperationsTryTenTimesWithPausesOnTheHostClock) {
    struct Case {
        const char* name;
        std::function<RkResult(CRkScsiHost&)> run;
        // Installs a function that maps the attempt number, counted from 1, to the result of that
        // attempt. It hides which of the disk's hooks the operation under test goes through.
        std::function<void(CRkScriptedDisk&, std::function<rk::RkSysError(int)>)> arm;
        std::function<int(const RkScriptedDiskLog&)> attempts;
        RkResult failure;
    };
    // PrepareVolume is made to fail through its dismount step, with locking left to work, so it
    // shares the hook, the counter and the error code of the dismount case.
    const std::vector<Case> cases = {
        {"lock", [](CRkScsiHost& t) { return t.LockVolume(); },
         [](CRkScriptedDisk& d, auto f) { d.onLock = f; },
         [](const RkScriptedDiskLog& l) { return l.lockAttempts; }, RKERR_LOCK_DRIVE},
        {"unlock", [](CRkScsiHost& t) { return t.UnlockVolume(); },
         [](CRkScriptedDisk& d, auto f) { d.onUnlock = f; },
         [](const RkScriptedDiskLog& l) { return l.unlockAttempts; }, RKERR_UNLOCK_DRIVE},
        {"dismount", [](CRkScsiHost& t) { return t.DismountVolume(); },
         [](CRkScriptedDisk& d, auto f) { d.onDismount = f; },
         [](const RkScriptedDiskLog& l) { return l.dismountAttempts; }, RKERR_DISMOUNT},
        {"prepare", [](CRkScsiHost& t) { return t.PrepareVolume(); },
         [](CRkScriptedDisk& d, auto f) { d.onDismount = f; },
         [](const RkScriptedDiskLog& l) { return l.dismountAttempts; }, RKERR_DISMOUNT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const int succeedAt : {3, 0}) {  // 0: never
            // Closing makes the Open below create a new disk. Without it the old disk would stay
            // in use, still armed for the previous round.
            transport.Close();
            *host.log = RkScriptedDiskLog{};
            // Captures the loop's variables by reference, so it is good for this round only; the
            // next round replaces it before it opens a disk.
            host.setup = [&](CRkScriptedDisk& d) {
                c.arm(d, [succeedAt](int attempt) {
                    return attempt == succeedAt ? rk::kSysOk : rk::kSysErrBusy;
                });
            };
            ASSERT_EQ(transport.Open(), RKERR_SUCCESS);
            const std::uint64_t start = clock.NowMs();
            const RkResult rc = c.run(transport);
            if (succeedAt == 0) {
                EXPECT_EQ(rc, c.failure);
                EXPECT_EQ(c.attempts(Log()), 10);
                // Ten attempts take 1000 ms, so there is a pause of 100 ms after every failed
                // attempt, the last one included.
                EXPECT_EQ(clock.NowMs() - start, 1000u);
            } else {
                EXPECT_EQ(rc, RKERR_SUCCESS);
                EXPECT_EQ(c.attempts(Log()), 3);
                // Success at the third attempt leaves two failures before it, hence two pauses of
                // 100 ms.
                EXPECT_EQ(clock.NowMs() - start, 200u);
            }
        }
    }
    EXPECT_EQ(error.GetCode(), RKERR_SUCCESS);  // not recorded
}

TEST_F(ScsiHostTest, CallerKeepsTheProgressAliveWhileACommandRuns) {
    // Holds the disk's answer back until the caller has reached its fourth wait, which fixes the
    // number of keep-alives whatever the speed of the two threads.
    std::promise<void> threeKeepAlives;
    std::atomic<int> timedWaits{0};
    // The first three waits time out (each followed by a keep-alive); then the disk answers.
    clock.onTimedWait = [&](std::uint32_t) {
        const int n = ++timedWaits;
        // Tested for equality because a promise can be set only once; a later wait must not set it
        // again.
        if (n == 4) {
            threeKeepAlives.set_value();
        }
        // False stands for a wait that ran out, true for one that goes on until the worker has
        // finished. The fourth wait can finish because the promise was set just before.
        return n >= 4;
    };
    host.setup = [&](CRkScriptedDisk& d) {
        d.onScsi = [&](const rk::RkScsiRequest&) {
            // Blocks the worker's thread. The command has to run apart from the caller here: on
            // the caller's thread this would wait for a promise nobody is left to set. get_future
            // may be called only once, so the disk can serve a single command.
            threeKeepAlives.get_future().wait();
            return rk::RkScsiResult{};
        };
    };
    CRkByteArray response(0);
    EXPECT_EQ(transport.ExecuteCdb(Bytes({0xC1, 0x30, 0, 0}), 4, true, response, 5), RKERR_SUCCESS);
    const auto calls = progress.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "keepalive"), 3);
    for (const std::uint32_t wait : clock.TimedWaits()) {
        EXPECT_EQ(wait, CRkScsiHost::kKeepAliveMs);  // a blocking wait, never a busy poll
    }
}

// A command that never returns ends when its time limit (plus the grace) has passed on the
// host clock: a time-out recorded as a host failure, the handle closed. The worker that was
// given up finishes later on its own, touching nothing of the transport's.
TEST_F(ScsiHostTest, AStuckCommandEndsAtItsTimeLimitAndClosesTheHandle) {
    // Signals when its last owner lets go. The disk's callback holds a share, so the future
    // becomes ready once the disk has been destroyed, which tells the test that the abandoned
    // worker has finished.
    struct Gone {
        std::promise<void> promise;
        ~Gone() { promise.set_value(); }
    };
    auto gone = std::make_shared<Gone>();
    std::future<void> diskGone = gone->promise.get_future();
    std::promise<void> release;
    // A shared future can be copied, which the callbacks need because std::function stores
    // copyable callables.
    std::shared_future<void> released = release.get_future().share();
    clock.onTimedWait = [](std::uint32_t) { return false; };  // every wait times out
    host.setup = [released, gone](CRkScriptedDisk& d) {
        d.onScsi = [released, gone](const rk::RkScsiRequest&) {
            released.wait();
            return rk::RkScsiResult{};
        };
    };
    gone.reset();  // held by the disk (and the setup) only
    // A transport of its own on the heap, so that the test can destroy it while its command is
    // still stuck.
    auto stuck =
        std::make_unique<CRkScsiHost>(Context(), host, RkMscIdentity{"ZUMA", "HALCYRA", 1, 2});
    stuck->SetDriveLetter('D');
    CRkByteArray response(8);
    EXPECT_EQ(stuck->ExecuteCdb(Bytes({0xC0, 0x12, 0, 0}), 4, false, response, 5), RKERR_DEVICE_IO);
    EXPECT_EQ(error.GetSysCode(), rk::kSysErrTimedOut);
    EXPECT_FALSE(stuck->IsOpen()) << "a handle with a stuck command is of no further use";
    // Each wait that runs out moves the fake clock on, so the 5 seconds of the limit count as 5000
    // ms without any real waiting.
    EXPECT_EQ(clock.NowMs(), 5000u + CRkScsiHost::kTimeLimitGraceMs);
    const auto calls = progress.Calls();
    // One keep-alive for each full interval up to the limit, the grace included: the caller is
    // kept informed until the command is given up.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "keepalive"),
              (5000 + CRkScsiHost::kTimeLimitGraceMs) / CRkScsiHost::kKeepAliveMs);
    stuck.reset();
    release.set_value();  // the command returns after its transport is gone
    // The setup function holds a share of gone as well. Unless it is dropped, the future would
    // never become ready, even after the disk has gone.
    host.setup = nullptr;
    // The worker is a real thread, so this waits in real time; the 30 seconds are just an upper
    // bound that keeps a failing test from hanging.
    EXPECT_EQ(diskGone.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the worker kept the handle until its command returned, then closed it";
}

TEST_F(ScsiHostTest, SectorsAreAddressedWithA64BitByteOffset) {
    ASSERT_EQ(transport.Open(), RKERR_SUCCESS);
    CRkByteArray buffer(4 * 512);
    // Sector 0x00900000 of 512 bytes is 4.5 GiB into the volume.
    ASSERT_EQ(transport.WriteSectors(buffer, 4, 0x00900000, 512), RKERR_SUCCESS);
    // Four sectors further on, so the offset grows by 4 * 512 = 0x800. Reading two sectors into a
    // buffer with room for four is allowed.
    ASSERT_EQ(transport.ReadSectors(buffer, 2, 0x00900004, 512), RKERR_SUCCESS);
    ASSERT_EQ(Log().writes.size(), 1u);
    // 0x00900000 * 512 = 0x120000000. Cut to 32 bits it would be 0x20000000, and the write would
    // land 4 GiB too early.
    EXPECT_EQ(Log().writes[0], std::make_pair(std::uint64_t{0x120000000}, std::size_t{2048}));
    ASSERT_EQ(Log().reads.size(), 1u);
    EXPECT_EQ(Log().reads[0], std::make_pair(std::uint64_t{0x120000800}, std::size_t{1024}));
    // A buffer too small for the sectors asked is refused before anything moves.
    EXPECT_EQ(transport.ReadSectors(buffer, 5, 0, 512), RKERR_INVALID_REQUEST);
    // Five sectors need 2560 bytes and the buffer has 2048. The count is still one, so the refused
    // read did not reach the disk.
    EXPECT_EQ(Log().reads.size(), 1u);
}

TEST_F(ScsiHostTest, SectorAndDiskFailuresAreRecordedWithTheirCodes) {
    // Three different errors, so the recorded system code shows which of the host's calls each
    // failure came from.
    host.setup = [](CRkScriptedDisk& d) {
        d.ioError = rk::kSysErrIo;
        d.geometryError = rk::kSysErrNoMedium;
        d.layoutError = rk::kSysErrAccess;
    };
    ASSERT_EQ(transport.Open(), RKERR_SUCCESS);
    CRkByteArray buffer(512);
    // 100 cylinders of 255 * 63 sectors are 1606500 sectors. The start at sector 63 used below is
    // well inside, so writing the partition table fails at the host and not on its range check.
    rk::RkDiskGeometry geometry{100, 11, 255, 63, 512};
    rk::RkDriveLayout layout;
    const std::vector<std::pair<std::function<RkResult()>, std::pair<RkResult, rk::RkSysError>>>
        cases = {
            {[&] { return transport.WriteSectors(buffer, 1, 0, 512); },
             {RKERR_WRITE_SECTOR, rk::kSysErrIo}},
            {[&] { return transport.ReadSectors(buffer, 1, 0, 512); },
             {RKERR_READ_SECTOR, rk::kSysErrIo}},
            {[&] { return transport.GetDriveGeometry(&geometry); },
             {RKERR_DEVICE_IO, rk::kSysErrNoMedium}},
            {[&] { return transport.GetDriveLayout(&layout); },
             {RKERR_DEVICE_IO, rk::kSysErrAccess}},
            {[&] { return transport.WritePartitionTable(geometry, 63); },
             {RKERR_DEVICE_IO, rk::kSysErrAccess}},
        };
    for (const auto& [run, expected] : cases) {
        // Without this, the record of the case before could satisfy the checks, as several cases
        // share a code.
        error.Clear();
        EXPECT_EQ(run(), expected.first);
        EXPECT_EQ(error.GetCode(), expected.first);
        EXPECT_EQ(error.GetSysCode(), expected.second);
        EXPECT_EQ(error.GetSourceName(), "CRkScsiHost");
        // The failure is kept in the shared error record while the transport's own code is already
        // back to success, ready for the next operation.
        EXPECT_EQ(transport.GetErrorCode(), RKERR_SUCCESS);
    }
}

TEST_F(ScsiHostTest, PartitionTableCoversTheDiskFromTheHiddenSectorsOn) {
    ASSERT_EQ(transport.Open(), RKERR_SUCCESS);
    // 1200 cylinders of 255 x 63 sectors of 512 bytes (about 9.4 GB); the partition starts
    // past 4 GiB, where a 32-bit product would wrap.
    const rk::RkDiskGeometry geometry{1200, 11, 255, 63, 512};
    // In sectors: 0x00900000 * 512 puts the start at byte 0x120000000, inside the disk of 19278000
    // sectors.
    const std::uint32_t hidden = 0x00900000;
    ASSERT_EQ(transport.WritePartitionTable(geometry, hidden), RKERR_SUCCESS);
    ASSERT_EQ(Log().layoutsSet.size(), 1u);
    const rk::RkDriveLayout& set = Log().layoutsSet[0];
    EXPECT_EQ(set.partitionCount, 4u);
    const rk::RkPartitionInfo& first = set.partitions[0];
    EXPECT_EQ(first.startingOffset, 0x120000000u);
    // 9870336000 bytes in all, less the 4831838208 before the start, leave 5038497792. The ull
    // suffix makes the whole product 64 bits wide; it would not fit in 32.
    EXPECT_EQ(first.length, 1200ull * 255 * 63 * 512 - 0x120000000u);
    EXPECT_EQ(first.hiddenSectors, hidden);
    EXPECT_EQ(first.partitionType, 6);
    EXPECT_TRUE(first.recognized && first.rewrite && !first.bootIndicator);
    // The three unused entries are numbered and marked for rewriting too, so the new table
    // replaces whatever partitions stood there before.
    for (std::uint32_t i = 1; i < 4; ++i) {
        EXPECT_EQ(set.partitions[i].partitionNumber, i + 1);
        EXPECT_EQ(set.partitions[i].partitionType, 0);
        EXPECT_EQ(set.partitions[i].length, 0u);
        EXPECT_TRUE(set.partitions[i].rewrite);
    }
    rk::RkDriveLayout read;
    ASSERT_EQ(transport.GetDriveLayout(&read), RKERR_SUCCESS);
    EXPECT_EQ(read.partitions[0].startingOffset, 0x120000000u);
    // A start beyond the end of the disk is not sent.
    EXPECT_EQ(transport.WritePartitionTable(rk::RkDiskGeometry{1, 11, 255, 63, 512}, 20000),
              RKERR_DEVICE_IO);
    // One cylinder holds 255 * 63 = 16065 sectors, fewer than the 20000 asked for as the start.
    // The count of layouts set stays at one.
    EXPECT_EQ(Log().layoutsSet.size(), 1u);
}

// On a disk whose system ends a command at its time limit itself (SG_IO), the commands that
// move sectors run on the calling thread, straight through (no hand-over, no timed wait); every
// other command, and every command on a disk without that, runs on the worker with its
// keep-alives. The data goes and comes as on the worker.
TEST_F(ScsiHostTest, SectorTransfersRunOnTheCallersThreadWhereTheSystemKeepsTheTimeLimit) {
    struct Case {
        std::vector<std::uint8_t> cdb;
        bool writing;
        // What the disk says of itself: whether its system ends a command at the time limit.
        // onCaller is true only where this is set and the command moves sectors.
        bool systemEnds;
        bool onCaller;
    };
    // The last two rows repeat a read and a write from above on a disk without its own time limit.
    // Nothing else changes, so the disk's answer alone sends them to the worker.
    const Case cases[] = {
        {{0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, false, true, true},  // READ(10)
        {{0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, true, true, true},   // WRITE(10)
        {{0xC0, 0x13, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, false, true, true},
        {{0xC1, 0x23, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, true, true, true},
        {{0xC1, 0x2F, 2, 0}, true, true, false},   // an erase waits on the device
        {{0xC1, 0x07, 0, 0}, true, true, false},   // so does the media's
        {{0xC0, 0x30, 0, 0}, false, true, false},  // and any other vendor command
        {{0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, false, false, false},
        {{0xC1, 0x23, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int{c.cdb[0]} << "/" << int{c.cdb[1]}
                                        << (c.systemEnds ? " SG_IO" : ""));
        // Written by whichever thread runs the command and read after ExecuteCdb has returned,
        // when the command is over.
        std::thread::id ranOn;
        host.setup = [&](CRkScriptedDisk& d) {
            d.endsCommandsAtTimeLimit = c.systemEnds;
            d.onScsi = [&](const rk::RkScsiRequest& request) {
                ranOn = std::this_thread::get_id();
                rk::RkScsiResult result;
                // For a write dataIn is empty and this fills nothing; for a read it gives the
                // pattern checked at both ends of the response.
                std::fill(request.dataIn.begin(), request.dataIn.end(), 0x5A);
                result.bytesTransferred = static_cast<std::uint32_t>(
                    c.writing ? request.dataOut.size() : request.dataIn.size());
                return result;
            };
        };
        // A new transport for each case, so that a new disk is opened with this case's setup.
        CRkScsiHost scsi(Context(), host, RkMscIdentity{"ZUMA", "HALCYRA", 1, 2});
        scsi.SetDriveLetter('D');
        const std::size_t waitsBefore = clock.TimedWaits().size();
        std::vector<std::uint8_t> block = c.cdb;
        // Adds 512 bytes of data behind the command block for a write and nothing for a read. The
        // block's length is passed separately, so the transport can tell the two parts apart.
        block.resize(c.cdb.size() + (c.writing ? 512 : 0), 0xA5);
        CRkByteArray response(c.writing ? 0 : 512);
        ASSERT_EQ(scsi.ExecuteCdb(Bytes(block), static_cast<std::uint8_t>(c.cdb.size()), c.writing,
                                  response, 5),
                  RKERR_SUCCESS);
        EXPECT_EQ(ranOn == std::this_thread::get_id(), c.onCaller);
        // Works both ways: no new timed wait when the command ran on the caller's thread, at least
        // one when it ran on the worker.
        EXPECT_EQ(clock.TimedWaits().size() == waitsBefore, c.onCaller)
            << "a command on the caller's thread has no timed wait of the transport's";
        if (c.writing) {
            EXPECT_EQ(Log().requests.back().dataOut, std::vector<std::uint8_t>(512, 0xA5));
        } else {
            ASSERT_EQ(response.GetCount(), 512u);
            EXPECT_EQ(response.Data()[0], 0x5A);
            EXPECT_EQ(response.Data()[511], 0x5A);
        }
    }
}

// A simulated player's command runs on the caller's thread, its delay passing in the caller's
// own waits: the keep-alives of a command on the worker (one after each wait of 100 ms that
// ends without the answer, the one at the answer's very moment included), and its time limit.
TEST(ScsiHostOnCallerTest, ASimulatedDelayPassesInTheCallersWaitsWithItsKeepAlivesAndLimit) {
    struct Case {
        std::uint32_t latencyMs;
        std::uint32_t timeoutSec;
        RkResult rc;
        std::uint64_t elapsedMs;
        long keepAlives;
    };
    // At 250 ms the waits ending at 100 and 200 ms each give a keep-alive and the third brings the
    // answer. At 300 ms the wait ending at that very moment counts too, which makes three. In the
    // last row the limit is 0 seconds plus the grace, which runs out before the 2500 ms delay
    // does.
    const Case cases[] = {
        {250, 5, RKERR_SUCCESS, 250, 2},
        {300, 5, RKERR_SUCCESS, 300, 3},
        {2500, 0, RKERR_DEVICE_IO, CRkScsiHost::kTimeLimitGraceMs, 10},  // given up at the limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latencyMs);
        // The process id and the delay are part of the name, so neither test runs side by side nor
        // the cases of one run share a directory.
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() /
            ("rk-scsi-here-" + std::to_string(::getpid()) + "-" + std::to_string(c.latencyMs));
        {
            rk::CRkSimHost sim;
            rksim::CreateOptions options;
            options.settings.latencyMs = c.latencyMs;
            std::string why;
            auto made = rksim::Player::Create((dir / "player").string(), options, why);
            ASSERT_TRUE(made) << why;
            sim.Connect(std::shared_ptr<rksim::Player>(std::move(made)));
            CRkError error;
            CRkFakeResource resource;
            CRkRecordingLogger logger;
            CRkRecordingProgress progress;
            // The context has no clock of its own, so the time that passes is measured on the
            // simulated host's clock.
            CRkScsiHost transport({&error, &resource, &logger, &progress, nullptr, &sim}, sim,
                                  RkMscIdentity{"ZUMA", "HALCYRA", 1, 2});
            transport.SetDriveLetter('D');
            ASSERT_EQ(transport.Open(), RKERR_SUCCESS);
            // Taken after Open, so that just the command's own time is measured.
            const std::uint64_t start = sim.Clock().NowMs();
            // 36 bytes, the same length as the command block below asks for.
            CRkByteArray response(36);
            EXPECT_EQ(transport.ExecuteCdb(Bytes({0x12, 0, 0, 0, 36, 0}), 6, false, response,
                                           c.timeoutSec),
                      c.rc);
            EXPECT_EQ(sim.Clock().NowMs() - start, c.elapsedMs);
            const auto calls = progress.Calls();
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "keepalive"), c.keepAlives);
            // A command given up at its limit also closes the handle here, as it does with a
            // worker.
            EXPECT_EQ(transport.IsOpen(), c.rc == RKERR_SUCCESS);
        }
        // Runs after the inner block has ended, when the host and the player are gone and no
        // longer use the directory. The error code version does not throw, so a failed clean-up
        // does not fail the test.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
}
