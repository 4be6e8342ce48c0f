#include "device/scsi_host.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "codec/partition_table.h"
#include "protocol/scsi_commands.h"

namespace {

// INQUIRY: peripheral device type in bits 0-4 of byte 0 (0 = direct access), vendor text from
// byte 8, product text from byte 16.
constexpr std::uint8_t kPeripheralTypeMask = 0x1F;
constexpr std::size_t kInquiryVendorOffset = 8;
constexpr std::size_t kInquiryProductOffset = 16;
constexpr std::uint32_t kMaxPhysicalDrives = 100;
constexpr std::uint8_t kProtocolLimited = 2;
constexpr std::uint8_t kRead10 = 0x28;
constexpr std::uint8_t kWrite10 = 0x2A;
constexpr std::uint8_t kReadLogicalDriveSectors = 0x13;
constexpr std::uint8_t kWriteLogicalDriveSectors = 0x23;

// The commands that move sectors: answered at the device's pace (milliseconds for a transfer
// of the size the program sends), never with a wait of the device's own behind them.
bool IsSectorTransfer(std::span<const std::uint8_t> cdb) {
    if (cdb.empty()) {
        return false;
    }
    if (cdb[0] == kRead10 || cdb[0] == kWrite10) {
        return true;
    }
    return cdb.size() > 1 && ((cdb[0] == kVendorRead && cdb[1] == kReadLogicalDriveSectors) ||
                              (cdb[0] == kVendorWrite && cdb[1] == kWriteLogicalDriveSectors));
}

// Compares only the leading text.size() bytes, ignoring case, so padding behind the text does not
// matter: "PLAYER  " matches "Player". A field shorter than the text fails, and an empty text
// matches every field.
bool SameText(std::span<const std::uint8_t> field, std::string_view text) {
    if (field.size() < text.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        // std::tolower is undefined for negative values other than EOF, so bytes from 0x80 up must
        // reach it as unsigned char.
        const auto a = static_cast<unsigned char>(field[i]);
        const auto b = static_cast<unsigned char>(text[i]);
        if (std::tolower(a) != std::tolower(b)) {
            return false;
        }
    }
    return true;
}

}  // namespace

CRkScsiHost::CRkScsiHost(const RkDeviceContext& context, rk::IRkHost& host, RkMscIdentity identity,
                         std::string_view objName)
    : CRkScsi(context, objName), m_host(host), m_identity(std::move(identity)) {}

// Closing through Adopt joins the worker; a std::thread destroyed while still joinable would
// terminate the process.
CRkScsiHost::~CRkScsiHost() {
    Adopt(nullptr);
}

// Signals, seats, sleeps and time limits all take their clock from here, so a clock set in the
// context replaces the host's for all of them together.
rk::IRkClock& CRkScsiHost::Clock() {
    return GetContext().pClock != nullptr ? *GetContext().pClock : m_host.Clock();
}

void CRkScsiHost::Adopt(std::unique_ptr<rk::IRkDiskHandle> disk) {
    // The worker's shared state holds a reference to the handle of its last command. It has to go
    // first, or the old handle would stay open behind the new one.
    StopWorker();
    m_pDisk = std::move(disk);
    // Each adopted handle gets a fresh number: the first is 1, a close sets kInvalidDeviceHandle,
    // and the next open gives 2. A reopened device can thus be told from the earlier one.
    SetDeviceHandle(m_pDisk ? m_nextHandle++ : kInvalidDeviceHandle);
}

void CRkScsiHost::MarkHandleInvalid() {
    // The player has left the bus: the handle is dropped, nothing is asked of the device.
    Adopt(nullptr);
}

RkResult CRkScsiHost::Open() {
    if (m_pDisk) {
        return RKERR_SUCCESS;
    }
    std::unique_ptr<rk::IRkDiskHandle> disk;
    const auto letter = static_cast<char>(GetDriveLetter());
    const rk::RkSysError error =
        letter == 0 ? rk::kSysErrNotFound : m_host.Volumes().OpenVolume(letter, disk);
    if (error != rk::kSysOk || !disk) {
        // The system error stays for the caller to read; the failure is not recorded.
        m_systemError = error != rk::kSysOk ? error : rk::kSysErrNotFound;
        return RKERR_INVALID_HANDLE;
    }
    Adopt(std::move(disk));
    return RKERR_SUCCESS;
}

RkResult CRkScsiHost::Close() {
    if (!m_pDisk) {
        return RKERR_SUCCESS;
    }
    Adopt(nullptr);
    // Adopt reports nothing, so the result is whatever GetErrorCode holds at this point. The
    // search loops here ignore it.
    return GetErrorCode();
}

// Shared loop behind lock, unlock and dismount. The first success ends it; otherwise the caller
// gets `failure`, and the system error of the attempts is not recorded.
RkResult CRkScsiHost::RetryVolumeOp(VolumeOp op, RkResult failure) {
    for (int attempt = 0; attempt < kVolumeAttempts; ++attempt) {
        rk::RkSysError error = rk::kSysErrInvalid;  // no open handle: nothing to ask
        if (m_pDisk) {
            switch (op) {
                case VolumeOp::kLock:
                    error = m_pDisk->Lock();
                    break;
                case VolumeOp::kUnlock:
                    error = m_pDisk->Unlock();
                    break;
                case VolumeOp::kDismount:
                    error = m_pDisk->Dismount();
                    break;
            }
        }
        if (error == rk::kSysOk) {
            return RKERR_SUCCESS;
        }
        // The pause follows the last attempt too, and a missing handle is retried like a refusal,
        // so a lasting failure costs 10 x 100 ms = 1 s of clock time.
        Clock().SleepMs(kVolumeRetryMs);
    }
    return failure;
}

RkResult CRkScsiHost::LockVolume() {
    return RetryVolumeOp(VolumeOp::kLock, RKERR_LOCK_DRIVE);
}

RkResult CRkScsiHost::UnlockVolume() {
    return RetryVolumeOp(VolumeOp::kUnlock, RKERR_UNLOCK_DRIVE);
}

RkResult CRkScsiHost::DismountVolume() {
    return RetryVolumeOp(VolumeOp::kDismount, RKERR_DISMOUNT);
}

RkResult CRkScsiHost::WriteSectors(const CRkByteArray& source, std::uint32_t sectorCount,
                                   std::uint64_t firstSector, std::uint32_t sectorSize) {
    // Widened before multiplying: 8388608 sectors of 512 bytes are exactly 4 GiB, which would wrap
    // to 0 in 32 bits and slip past the size check.
    const std::uint64_t bytes = std::uint64_t{sectorCount} * sectorSize;
    // The division tests whether firstSector * sectorSize would overflow without computing it, and
    // the zero test keeps it from dividing by zero. A malformed request is turned away before the
    // handle is looked at, and is not recorded.
    if (bytes > source.GetCount() || (sectorSize != 0 && firstSector > UINT64_MAX / sectorSize)) {
        return RKERR_INVALID_REQUEST;
    }
    if (!m_pDisk) {
        Record(RKERR_WRITE_SECTOR, rk::kSysErrInvalid);
        return RKERR_WRITE_SECTOR;
    }
    // Exactly the requested bytes are passed on; a source array larger than the request is allowed
    // and its tail is not written.
    const rk::RkSysError error = m_pDisk->WriteAt(
        firstSector * sectorSize, source.Bytes().first(static_cast<std::size_t>(bytes)));
    if (error != rk::kSysOk) {
        Record(RKERR_WRITE_SECTOR, error);
        return RKERR_WRITE_SECTOR;
    }
    return RKERR_SUCCESS;
}

RkResult CRkScsiHost::ReadSectors(CRkByteArray& destination, std::uint32_t sectorCount,
                                  std::uint64_t firstSector, std::uint32_t sectorSize) {
    const std::uint64_t bytes = std::uint64_t{sectorCount} * sectorSize;
    // The destination must already be large enough, since it is not grown here. The second test
    // guards the 64-bit byte offset as in WriteSectors.
    if (bytes > destination.GetCount() ||
        (sectorSize != 0 && firstSector > UINT64_MAX / sectorSize)) {
        return RKERR_INVALID_REQUEST;
    }
    if (!m_pDisk) {
        Record(RKERR_READ_SECTOR, rk::kSysErrInvalid);
        return RKERR_READ_SECTOR;
    }
    const rk::RkSysError error = m_pDisk->ReadAt(
        firstSector * sectorSize, destination.Bytes().first(static_cast<std::size_t>(bytes)));
    if (error != rk::kSysOk) {
        Record(RKERR_READ_SECTOR, error);
        return RKERR_READ_SECTOR;
    }
    return RKERR_SUCCESS;
}

RkResult CRkScsiHost::GetDriveGeometry(rk::RkDiskGeometry* out) {
    rk::RkDiskGeometry geometry;
    const rk::RkSysError error = m_pDisk ? m_pDisk->GetGeometry(geometry) : rk::kSysErrInvalid;
    if (error != rk::kSysOk) {
        Record(RKERR_DEVICE_IO, error);
        return RKERR_DEVICE_IO;
    }
    // A null `out` is allowed and turns the call into a probe of whether the device answers. `out`
    // is written only on success.
    if (out != nullptr) {
        *out = geometry;
    }
    return RKERR_SUCCESS;
}

RkResult CRkScsiHost::GetDriveLayout(rk::RkDriveLayout* out) {
    rk::RkDriveLayout layout;
    const rk::RkSysError error = m_pDisk ? m_pDisk->GetLayout(layout) : rk::kSysErrInvalid;
    if (error != rk::kSysOk) {
        Record(RKERR_DEVICE_IO, error);
        return RKERR_DEVICE_IO;
    }
    // As with the geometry, the caller's structure stays untouched on failure and may be null.
    if (out != nullptr) {
        *out = layout;
    }
    return RKERR_SUCCESS;
}

RkResult CRkScsiHost::WritePartitionTable(const rk::RkDiskGeometry& geometry,
                                          std::uint32_t hiddenSectors) {
    // Both products are 64-bit: a partition starting at or beyond 4 GiB keeps its place.
    const std::uint64_t start = std::uint64_t{hiddenSectors} * geometry.bytesPerSector;
    const std::uint64_t total = geometry.cylinders * geometry.tracksPerCylinder *
                                geometry.sectorsPerTrack * geometry.bytesPerSector;
    rk::RkSysError error = rk::kSysErrInvalid;
    // With start below total, the length total - start is above zero and cannot wrap. A start at
    // or past the end, like a missing handle, leaves kSysErrInvalid in place, and nothing is
    // written. For 63 hidden sectors of 512 bytes the partition starts at byte 32256.
    if (m_pDisk && start < total) {
        rk::RkDriveLayout layout;
        layout.partitionCount = 4;
        layout.signature = 0;
        rk::RkPartitionInfo& first = layout.partitions[0];
        first.startingOffset = start;
        first.length = total - start;
        first.hiddenSectors = hiddenSectors;
        first.partitionNumber = 1;
        first.partitionType = rk::kPartitionTypeFat16;
        first.bootIndicator = false;
        first.recognized = true;
        first.rewrite = true;
        // The unused entries get numbers 2 to 4 and the rewrite flag as well, so that they replace
        // what the disk held in those places.
        for (std::uint32_t i = 1; i < 4; ++i) {
            layout.partitions[i].partitionNumber = i + 1;
            layout.partitions[i].rewrite = true;
        }
        error = m_pDisk->SetLayout(layout);
    }
    if (error != rk::kSysOk) {
        Record(RKERR_DEVICE_IO, error);
        return RKERR_DEVICE_IO;
    }
    return RKERR_SUCCESS;
}

// What the caller and the worker share. The worker's copy of this keeps it all alive for as
// long as a command that was given up still runs.
struct CRkScsiHost::IoShared {
    // Guards the flags, handle, request and result. The data buffers are used without it while the
    // device works: `pending` decides whose they are, the worker's while it is set and the
    // caller's otherwise.
    std::mutex mutex;
    std::unique_ptr<rk::IRkSignal> work;  // auto-reset: a command or the end is waiting
    std::unique_ptr<rk::IRkSignal> done;  // auto-reset: the command's answer is in `result`
    bool quit = false;                    // the transport has stopped or given up the worker
    bool pending = false;                 // a command has been handed over, no answer yet
    // Taken anew for each command, so that a late command still has its handle after the transport
    // has dropped its own reference.
    std::shared_ptr<rk::IRkDiskHandle> disk;
    // The command's buffers. dataOut keeps its storage from one command to the next; a read
    // lands straight in the caller's response array, lent to the worker for the command (a
    // command given up keeps it).
    std::array<std::uint8_t, 16> cdb{};
    std::vector<std::uint8_t> dataOut;
    CRkByteArray dataIn{0};
    // Its spans point into cdb, dataOut and dataIn above, so those must not be resized or replaced
    // while a command is pending.
    rk::RkScsiRequest request;
    rk::RkScsiResult result;
};

void CRkScsiHost::WorkerLoop(const std::shared_ptr<IoShared>& io) {
    for (;;) {
        (void)io->work->Wait(rk::kRkNoTimeLimit);
        std::unique_lock lock(io->mutex);
        if (io->quit) {
            return;
        }
        if (!io->pending) {
            continue;
        }
        const std::shared_ptr<rk::IRkDiskHandle> disk = io->disk;
        const rk::RkScsiRequest request = io->request;
        lock.unlock();
        const rk::RkScsiResult result = disk->ExecuteScsi(request);
        lock.lock();
        if (io->quit) {
            return;  // given up: nobody waits for the answer any more
        }
        io->result = result;
        io->pending = false;
        lock.unlock();
        // Outside the lock, so that the woken caller does not at once block on it. A caller
        // that took the answer at its time limit before this Set may see the Set during its next
        // command: it takes an answer only where `pending` says there is one.
        io->done->Set();
    }
}

// Starts the thread on first use; a set m_io means that one is running. False means that no thread
// could be created.
bool CRkScsiHost::StartWorker() {
    if (m_io) {
        return true;
    }
    auto io = std::make_shared<IoShared>();
    io->work = Clock().CreateSignal(false);
    io->done = Clock().CreateSignal(false);
    auto seat = Clock().Join();  // before the thread exists: time cannot move in the gap
    try {
        m_worker = std::thread([io] { WorkerLoop(io); });
    } catch (const std::system_error&) {
        // Nothing of the transport has been changed yet; the shared state and the seat are freed
        // on return, and a later command may try again.
        return false;
    }
    seat->Assign(m_worker.get_id());
    m_workerSeat = std::move(seat);
    if (!m_callerSeat) {
        m_callerSeat = Clock().Join();
        m_callerSeat->Assign(std::thread::id());  // empty until a command runs
    }
    // Set last, because StopWorker and the check above take m_io as the sign of a joinable thread.
    m_io = std::move(io);
    return true;
}

void CRkScsiHost::StopWorker() {
    if (!m_io) {
        return;
    }
    {
        const std::lock_guard lock(m_io->mutex);
        m_io->quit = true;
    }
    // The worker waits without a time limit, so without this signal the join below would block for
    // good. `quit` is set first, so that the worker finds it on waking.
    m_io->work->Set();
    m_worker.join();  // idle between commands: it ends at once, without waiting for time
    m_workerSeat.reset();
    m_io.reset();
}

// To be called only once `quit` is set, so that the late worker leaves without publishing an
// answer. Clearing m_io makes the StopWorker inside the next Adopt do nothing, where a join would
// wait for the stuck command.
void CRkScsiHost::AbandonWorker() {
    m_worker.detach();
    m_workerSeat.reset();
    m_io.reset();
}

// Runs on the caller's thread. Both receivers are optional, and only the observer is told the
// elapsed time.
void CRkScsiHost::KeepAliveWhileWaiting(std::uint64_t elapsedMs) {
    if (GetContext().pProgress != nullptr) {
        GetContext().pProgress->KeepAlive(0);
    }
    if (GetWaitObserver()) {
        GetWaitObserver()(elapsedMs);
    }
}

// The device's time of a command run on the calling thread, let pass in the slices the caller
// would wait for an answer from the worker: a keep-alive after each wait that ends without the
// answer (one ending at the very moment the answer comes included), given up at the time limit.
class CRkScsiHost::CallerTime final : public rk::IRkCommandTime {
public:
    CallerTime(CRkScsiHost& owner, rk::IRkClock& clock, std::uint32_t timeoutSec)
        : m_owner(owner),
          m_clock(clock),
          m_start(clock.NowMs()),
          m_limit(m_start + std::uint64_t{timeoutSec} * 1000 + kTimeLimitGraceMs) {}

    // Lets `ms` of device time pass and returns false if the limit came first. For 250 ms it
    // sleeps 100, 100 and 50, with keep-alives after the first two; for 200 ms there are two
    // keep-alives, the second at the moment of the answer.
    bool Spend(std::uint64_t ms) override {
        const std::uint64_t answer = m_clock.NowMs() + ms;
        for (;;) {
            const std::uint64_t now = m_clock.NowMs();
            // Tested before the limit, so an answer due exactly at the limit still counts.
            if (now >= answer) {
                return true;
            }
            if (now >= m_limit) {
                m_gaveUp = true;
                return false;
            }
            const std::uint64_t slice = std::min<std::uint64_t>(kKeepAliveMs, m_limit - now);
            if (answer - now < slice) {
                m_clock.SleepMs(static_cast<std::uint32_t>(answer - now));
                continue;
            }
            m_clock.SleepMs(static_cast<std::uint32_t>(slice));
            m_owner.KeepAliveWhileWaiting(m_clock.NowMs() - m_start);
        }
    }
    bool GaveUp() const { return m_gaveUp; }

private:
    CRkScsiHost& m_owner;
    rk::IRkClock& m_clock;
    // Must be declared before m_limit, which is computed from it: members are initialized in
    // declaration order. The limit covers the whole command, not each Spend. A timeout of 10 s
    // puts it 10 x 1000 + 1000 = 11000 ms after the start.
    const std::uint64_t m_start;
    const std::uint64_t m_limit;
    bool m_gaveUp = false;
};

bool CRkScsiHost::RunHere(const rk::RkScsiRequest& request, rk::RkScsiResult& result) {
    // This reference keeps the handle alive until the command returns, even if m_pDisk is dropped
    // meanwhile by something the keep-alive calls.
    const std::shared_ptr<rk::IRkDiskHandle> disk = m_pDisk;
    CallerTime time(*this, Clock(), request.timeoutSec);
    if (!disk->ExecuteScsiHere(request, time, result)) {
        return false;
    }
    if (time.GaveUp()) {
        // What the handle filled in is discarded, so a command given up reports the timeout alone.
        result = {};
        result.systemError = rk::kSysErrTimedOut;
        Adopt(nullptr);  // as for a command given up on the worker
    }
    return true;
}

rk::RkScsiResult CRkScsiHost::RunOnWorker(std::span<const std::uint8_t> cdb,
                                          rk::RkScsiDirection direction, std::uint32_t timeoutSec) {
    IoShared& io = *m_io;
    {
        const std::lock_guard lock(io.mutex);
        std::copy(cdb.begin(), cdb.end(), io.cdb.begin());
        io.request.cdb = std::span<const std::uint8_t>(io.cdb).first(cdb.size());
        io.request.direction = direction;
        io.request.dataOut = io.dataOut;
        io.request.dataIn = io.dataIn.Bytes();
        io.request.timeoutSec = timeoutSec;
        io.disk = m_pDisk;
        io.result = {};
        io.pending = true;
    }
    rk::IRkClock& clock = Clock();
    m_callerSeat->Assign(std::this_thread::get_id());
    io.done->Reset();
    io.work->Set();
    const std::uint64_t start = clock.NowMs();
    const std::uint64_t limit = start + std::uint64_t{timeoutSec} * 1000 + kTimeLimitGraceMs;
    rk::RkScsiResult result;
    bool gaveUp = false;
    for (;;) {
        const std::uint64_t now = clock.NowMs();
        if (now >= limit) {
            const std::unique_lock lock(io.mutex);
            if (io.pending) {
                io.quit = true;
                gaveUp = true;
                result.systemError = rk::kSysErrTimedOut;
                break;
            }
            result = io.result;  // the answer came just in time
            break;
        }
        const auto slice =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(kKeepAliveMs, limit - now));
        if (io.done->Wait(slice)) {
            const std::lock_guard lock(io.mutex);
            if (!io.pending) {
                result = io.result;
                break;
            }
            continue;  // the late signal of the command before
        }
        KeepAliveWhileWaiting(clock.NowMs() - start);
    }
    m_callerSeat->Assign(std::thread::id());
    if (gaveUp) {
        AbandonWorker();
        Adopt(nullptr);  // the handle is of no further use; the worker holds it until it ends
    }
    return result;
}

// Splits one block into the CDB and what follows it: with cdbLength 12, a block of 524 bytes gives
// a 12-byte CDB and 512 bytes behind it. A closed device is opened first, so an open error takes
// precedence over a bad length.
RkResult CRkScsiHost::ExecuteCdb(const CRkByteArray& cdbData, std::uint8_t cdbLength, bool writing,
                                 CRkByteArray& response, std::uint32_t timeoutSeconds) {
    if (!m_pDisk) {
        const RkResult rc = Open();
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    const std::span<const std::uint8_t> all = cdbData.Bytes();
    if (cdbLength == 0 || cdbLength > 16 || cdbLength > all.size()) {
        return RKERR_INVALID_REQUEST;
    }
    return ExecuteCdbParts(all.first(cdbLength), all.subspan(cdbLength), writing, response,
                           timeoutSeconds);
}

RkResult CRkScsiHost::ExecuteCdbParts(std::span<const std::uint8_t> cdb,
                                      std::span<const std::uint8_t> behind, bool writing,
                                      CRkByteArray& response, std::uint32_t timeoutSeconds) {
    if (!m_pDisk) {
        const RkResult rc = Open();
        if (rc != RKERR_SUCCESS) {
            return rc;
        }
    }
    if (cdb.empty() || cdb.size() > 16 || behind.size() > UINT32_MAX) {
        return RKERR_INVALID_REQUEST;
    }
    // Bytes that travel with the CDB: the larger of the response and the data behind the CDB.
    const std::uint32_t transferLength =
        std::max(response.GetCount(), static_cast<std::uint32_t>(behind.size()));
    const std::span<const std::uint8_t> dataOut =
        writing ? behind : std::span<const std::uint8_t>();
    rk::RkScsiDirection direction = rk::RkScsiDirection::kNone;
    if (writing && !dataOut.empty()) {
        direction = rk::RkScsiDirection::kOut;
    } else if (!writing && transferLength != 0) {
        direction = rk::RkScsiDirection::kIn;
    }
    LogSending(cdb, timeoutSeconds);

    rk::RkScsiResult result;
    std::span<const std::uint8_t> arrived;
    // A read's answer lands in the response when that has the answer's size.
    const bool lend = !writing && transferLength == response.GetCount();
    std::vector<std::uint8_t> ownIn;
    rk::RkScsiRequest request;
    request.cdb = cdb;
    request.direction = direction;
    request.dataOut = dataOut;
    request.timeoutSec = timeoutSeconds;
    if (lend) {
        request.dataIn = response.Bytes();
    } else if (!writing) {
        try {
            ownIn.resize(transferLength);
        } catch (const std::bad_alloc&) {
            return RKERR_NO_MEMORY;
        }
        request.dataIn = ownIn;
    }
    if (RunHere(request, result)) {
        arrived = request.dataIn;
    } else if (IsSectorTransfer(cdb) && m_pDisk->EndsCommandsAtTheirTimeLimit()) {
        // The system keeps the time limit and the answer comes within milliseconds: no window
        // needs keeping alive meanwhile, and the hand-over to the worker would cost more than
        // the command (two thread switches and their wake-ups).
        result = m_pDisk->ExecuteScsi(request);
        arrived = request.dataIn;
    } else if (StartWorker()) {
        // The worker's own buffers: a command that outlives its time limit keeps them.
        try {
            m_io->dataOut.assign(dataOut.begin(), dataOut.end());
            if (lend) {
                m_io->dataIn = std::move(response);
            } else {
                m_io->dataIn = CRkByteArray(writing ? 0 : transferLength, RkForOverwrite{});
            }
        } catch (const std::bad_alloc&) {
            return RKERR_NO_MEMORY;
        }
        if (m_io->dataIn.GetCount() != (writing ? 0 : transferLength)) {
            return RKERR_NO_MEMORY;
        }
        const std::shared_ptr<IoShared> io = m_io;
        result = RunOnWorker(cdb, direction, timeoutSeconds);
        if (m_io == io) {
            // (a command given up still owns its buffer: the response stays empty)
            if (lend) {
                response = std::move(io->dataIn);
                arrived = response.Bytes();
            } else {
                arrived = io->dataIn.Bytes();
            }
        }
    } else {
        // No thread to be had: the command runs here, without keep-alives or a time limit of
        // the transport's own.
        result = m_pDisk->ExecuteScsi(request);
        arrived = request.dataIn;
    }
    RkCdbOutcome outcome;
    outcome.systemError = result.systemError;
    outcome.scsiStatus = result.scsiStatus;
    outcome.sense = std::span<const std::uint8_t>(result.sense)
                        .first(std::min<std::size_t>(result.senseLength, result.sense.size()));
    outcome.dataIn = arrived.first(std::min<std::size_t>(result.bytesTransferred, arrived.size()));
    return CompleteCdb(outcome, response);
}

std::string CRkScsiHost::GetLogicalDriveLetters() {
    const std::uint32_t mask = m_host.Volumes().GetLogicalDriveMask();
    std::string letters;
    for (int i = 0; i < 26; ++i) {
        if ((mask & (1U << i)) != 0) {
            letters.push_back(static_cast<char>('A' + i));
        }
    }
    return letters;
}

bool CRkScsiHost::IsDriveOnUsbDevice(char letter, std::uint16_t vendorId, std::uint16_t productId) {
    return m_host.Volumes().IsVolumeOnUsbDevice(letter, vendorId, productId);
}

namespace {

bool InquiryMatches(std::span<const std::uint8_t> data, const RkMscIdentity& identity) {
    // The size test comes first: it covers reading byte 0 and keeps both subspans below within the
    // data.
    if (data.size() < kInquiryProductOffset || (data[0] & kPeripheralTypeMask) != 0) {
        return false;  // not a direct-access device
    }
    return SameText(data.subspan(kInquiryProductOffset), identity.product) &&
           SameText(data.subspan(kInquiryVendorOffset), identity.vendor);
}

}  // namespace

// Leaves m_pDisk and the worker alone, so CountMatchingDevices can probe volumes without
// disturbing a handle that is open.
bool CRkScsiHost::HandleAnswersWithIdentity(rk::IRkDiskHandle& disk,
                                            const RkMscIdentity& identity) {
    const std::array<std::uint8_t, 6> cdb = {
        0x12, 0, 0, 0, static_cast<std::uint8_t>(kInquiryLength), 0};
    std::array<std::uint8_t, kInquiryLength> data{};
    rk::RkScsiRequest request;
    request.cdb = cdb;
    request.direction = rk::RkScsiDirection::kIn;
    request.dataIn = data;
    request.timeoutSec = 10;
    const rk::RkScsiResult result = disk.ExecuteScsi(request);
    // The answer must reach the end of the product text: a 16-character product needs at least 16
    // + 16 = 32 bytes.
    if (result.systemError != rk::kSysOk || result.scsiStatus != 0 ||
        result.bytesTransferred < kInquiryProductOffset + identity.product.size()) {
        return false;
    }
    return InquiryMatches(std::span<const std::uint8_t>(data).first(result.bytesTransferred),
                          identity);
}

// Sends through the transport's own command path, which is why AdoptIfMatch makes the disk the
// open handle before it asks.
bool CRkScsiHost::AnswersWithIdentity(const RkMscIdentity& identity) {
    CRkScsiInquiry inquiry;
    std::array<std::uint8_t, kInquiryLength> data{};
    if (SendCommand(inquiry) != RKERR_SUCCESS || inquiry.GetInquiryData(&data) != RKERR_SUCCESS) {
        return false;
    }
    return InquiryMatches(data, identity);
}

bool CRkScsiHost::AdoptIfMatch(std::unique_ptr<rk::IRkDiskHandle> disk,
                               const RkMscIdentity& identity, std::uint16_t matchIndex,
                               std::uint16_t* matches) {
    if (!disk) {
        return false;
    }
    Adopt(std::move(disk));
    if (!AnswersWithIdentity(identity)) {
        Close();
        return false;
    }
    // The index counts from 0. With matchIndex 1 the first match raises *matches to 1 and is
    // closed, and the second is kept open.
    if (*matches != matchIndex) {
        ++*matches;  // an earlier player of the same identity
        Close();
        return false;
    }
    return true;
}

RkResult CRkScsiHost::FindDrive(std::uint16_t matchIndex, std::uint16_t recoveryFlag) {
    SetDriveLetter(0);
    const RkMscIdentity identity = recoveryFlag != 0 ? RkMscIdentity::Updater() : m_identity;
    std::uint16_t matches = 0;
    for (const char letter : GetLogicalDriveLetters()) {
        if (letter == 'A' || !m_host.Volumes().IsRemovable(letter)) {
            continue;
        }
        Close();
        std::unique_ptr<rk::IRkDiskHandle> disk;
        if (m_host.Volumes().OpenVolume(letter, disk) != rk::kSysOk ||
            !AdoptIfMatch(std::move(disk), identity, matchIndex, &matches)) {
            continue;
        }
        if (recoveryFlag == 0 &&
            !IsDriveOnUsbDevice(letter, identity.usbVendorId, identity.usbProductId)) {
            Close();
            continue;
        }
        std::uint8_t major = 0;
        std::uint8_t minor = 0;
        if (GetProtocolMajor(&major) != RKERR_SUCCESS ||
            GetProtocolMinor(&minor) != RKERR_SUCCESS) {
            Close();  // gone mid-search, or not answering the vendor commands
            continue;
        }
        m_protocolMajor = major;
        m_protocolMinor = minor;
        m_foundProtocolMajor = major;
        if (major == kProtocolLimited) {
            SetDriveLetter(static_cast<std::uint8_t>(letter));
            Close();
            return RKERR_LIMITED_DEVICE;
        }
        bool capable = false;
        if (GetUpdateCapable(&capable) == RKERR_SUCCESS && capable) {
            SetDriveLetter(static_cast<std::uint8_t>(letter));
            Close();
            return RKERR_SUCCESS;
        }
        Close();
    }
    return RKERR_DEVICE_NOT_FOUND;
}

RkResult CRkScsiHost::OpenPhysicalDrive(std::uint16_t matchIndex, std::uint16_t recoveryFlag) {
    const RkMscIdentity identity = recoveryFlag != 0 ? RkMscIdentity::Updater() : m_identity;
    std::uint16_t matches = 0;
    for (std::uint32_t number = 0; number < kMaxPhysicalDrives; ++number) {
        Close();
        std::unique_ptr<rk::IRkDiskHandle> disk;
        if (m_host.Volumes().OpenPhysicalDrive(number, disk) != rk::kSysOk ||
            !AdoptIfMatch(std::move(disk), identity, matchIndex, &matches)) {
            continue;
        }
        return RKERR_SUCCESS;  // the handle stays open
    }
    Close();
    return RKERR_DEVICE_NOT_FOUND;
}

RkResult CRkScsiHost::OpenVolumeDisk(std::uint16_t recoveryFlag) {
    const RkMscIdentity identity = recoveryFlag != 0 ? RkMscIdentity::Updater() : m_identity;
    const auto letter = static_cast<char>(GetDriveLetter());
    Close();
    std::unique_ptr<rk::IRkDiskHandle> disk;
    const rk::RkSysError error =
        letter == 0 ? rk::kSysErrNotFound : m_host.Volumes().OpenVolumeDisk(letter, disk);
    if (error != rk::kSysOk || !disk) {
        Record(RKERR_DEVICE_NOT_FOUND, error != rk::kSysOk ? error : rk::kSysErrNotFound);
        return RKERR_DEVICE_NOT_FOUND;
    }
    std::uint16_t matches = 0;
    if (!AdoptIfMatch(std::move(disk), identity, 0, &matches)) {
        Record(RKERR_DEVICE_NOT_FOUND, rk::kSysErrNotFound);
        return RKERR_DEVICE_NOT_FOUND;
    }
    return RKERR_SUCCESS;
}

RkResult CRkScsiHost::CountMatchingDevices(std::uint16_t recoveryFlag, std::uint32_t* count) {
    const RkMscIdentity identity = recoveryFlag != 0 ? RkMscIdentity::Updater() : m_identity;
    std::vector<std::string> devices;
    for (const char letter : GetLogicalDriveLetters()) {
        if (letter == 'A' || !m_host.Volumes().IsRemovable(letter)) {
            continue;
        }
        if (recoveryFlag == 0 &&
            !IsDriveOnUsbDevice(letter, identity.usbVendorId, identity.usbProductId)) {
            continue;
        }
        std::unique_ptr<rk::IRkDiskHandle> disk;
        if (m_host.Volumes().OpenVolume(letter, disk) != rk::kSysOk || !disk ||
            !HandleAnswersWithIdentity(*disk, identity)) {
            continue;
        }
        std::string key = m_host.Volumes().GetVolumeDeviceKey(letter);
        if (key.empty()) {
            key = std::string(1, letter);  // unknown: count the volume as a device of its own
        }
        if (std::find(devices.begin(), devices.end(), key) == devices.end()) {
            devices.push_back(std::move(key));
        }
    }
    if (count != nullptr) {
        *count = static_cast<std::uint32_t>(devices.size());
    }
    return RKERR_SUCCESS;
}
