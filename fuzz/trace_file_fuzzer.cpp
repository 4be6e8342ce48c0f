// Feeds arbitrary trace files to the replay host: the file's parser, every value reader on
// every record that parsed (folder entries, layouts, volume figures, USB lists, MTP answers,
// returned data), and a short run of calls played against it. Nothing may read outside the
// file, allocate past its bounds or hang.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/trace/replay_host.h"
#include "platform/trace/trace_file.h"
#include "platform/trace/trace_values.h"

namespace {

// A clock whose time moves only when asked to sleep, so recorded durations cost nothing.
class CRkFuzzSignal final : public rk::IRkSignal {
public:
    // The flag is kept for Wait, which clears m_set on the way out unless the signal is
    // manual-reset.
    explicit CRkFuzzSignal(bool manual) : m_manual(manual) {}
    void Set() override {
        const std::lock_guard lock(m_mutex);
        m_set = true;
        m_changed.notify_all();
    }
    void Reset() override {
        const std::lock_guard lock(m_mutex);
        m_set = false;
    }
    // A limited wait on an unset signal answers false at once, without blocking and without moving
    // the clock's time. Only kRkNoTimeLimit really blocks, until another thread calls Set.
    bool Wait(std::uint32_t timeoutMs) override {
        std::unique_lock lock(m_mutex);
        if (timeoutMs == rk::kRkNoTimeLimit) {
            m_changed.wait(lock, [this] { return m_set; });
        } else if (!m_set) {
            return false;
        }
        // Clearing under the same lock lets one Set release one waiter: notify_all wakes them all,
        // but the rest find m_set false again and go on waiting.
        if (!m_manual) {
            m_set = false;
        }
        return true;
    }

private:
    bool m_manual;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_set = false;
};

class CRkFuzzClock final : public rk::IRkClock {
public:
    std::uint64_t NowMs() override { return m_now; }
    void SleepMs(std::uint32_t ms) override { m_now += ms; }
    std::unique_ptr<rk::IRkSignal> CreateSignal(bool manualReset) override {
        return std::make_unique<CRkFuzzSignal>(manualReset);
    }

private:
    // Atomic, so NowMs and SleepMs can be called from different threads without a lock.
    std::atomic<std::uint64_t> m_now{0};
};

// Tries every reader on the record, whichever call it came from. A reader that finds nothing it
// can use is an ordinary outcome, so the return values are dropped.
void ReadValues(const rk::trace::RkTraceRecord& record) {
    using namespace rk::trace;
    std::vector<rk::RkFileEntry> entries;
    GetEntries(record.results, entries);
    rk::RkDriveLayout layout;
    GetLayout(record.results, layout);
    // The same object is passed again, so this call also runs on a layout the first one may have
    // filled.
    GetLayout(record.args, layout);
    rk::RkVolumeInfo info;
    GetVolumeInfo(record.results, info);
    rk::RkDiskGeometry geometry;
    GetGeometry(record.results, geometry);
    std::vector<rk::RkUsbDeviceInfo> devices;
    GetUsbDevices(record.results, devices);
    rk::RkMtpResponse response;
    GetMtpResponse(record.results, response);
    if (const std::string* text = record.Result("data")) {
        CRkPieceCache cache;
        std::vector<std::uint8_t> bytes;
        std::string error;
        DecodeReturnedData(*text, cache, 1 << 20, bytes, error);
        // The limit of 1 << 20 (1,048,576 bytes) is checked whether or not decoding succeeded, so
        // a failed decode must keep to it too.
        if (bytes.size() > (1 << 20)) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<rk::trace::RkTraceRecord> records;
    std::string error;
    if (!rk::trace::ParseTrace(text, records, error)) {
        // Rejecting the input is fine, but a rejection must come with an error text.
        if (error.empty()) {
            __builtin_trap();
        }
        return 0;
    }
    for (const rk::trace::RkTraceRecord& record : records) {
        ReadValues(record);
        // What was read is written back the same way.
        rk::trace::RkTraceRecord again;
        if (!rk::trace::ParseRecord(rk::trace::FormatRecord(record), again, error) ||
            again.args != record.args || again.results != record.results) {
            __builtin_trap();
        }
    }

    CRkFuzzClock clock;
    auto replay = rk::trace::CRkReplayHost::Load(text, clock, error);
    if (!replay) {
        __builtin_trap();  // it parsed above
    }
    replay->Volumes().GetLogicalDriveMask();
    std::unique_ptr<rk::IRkDiskHandle> disk;
    replay->Volumes().OpenVolume('D', disk);
    // The outcome of OpenVolume is read from the pointer: a trace that gives no disk just skips
    // this block.
    if (disk) {
        std::vector<std::uint8_t> buffer(4096);
        // A READ(10) from block 0. Bytes 7 and 8 hold the block count, high byte first: 0x0008 is
        // 8 blocks, which at 512 bytes each fill the 4096-byte buffer.
        const std::uint8_t cdb[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 8, 0};
        rk::RkScsiRequest request;
        request.cdb = cdb;
        request.direction = rk::RkScsiDirection::kIn;
        request.dataIn = buffer;
        const rk::RkScsiResult result = disk->ExecuteScsi(request);
        // senseLength may be at most 18, the size of the sense array, or a caller trusting it
        // would read past the end.
        if (result.senseLength > result.sense.size()) {
            __builtin_trap();
        }
        disk->ReadAt(0, buffer);
        rk::RkDriveLayout layout;
        disk->GetLayout(layout);
    }
    std::vector<std::uint8_t> file;
    std::uint64_t fileSize = 0;
    replay->Files().ReadHostFile("f", 1 << 16, file, fileSize);
    // At most 65,536 bytes may come back, whatever size the trace claims for the file in fileSize.
    if (file.size() > (1 << 16)) {
        __builtin_trap();
    }
    std::vector<rk::RkFileEntry> entries;
    replay->VolumeFiles().ListFiles('D', "", entries);
    replay->Usb().ListUsbDevices();
    std::unique_ptr<rk::IRkMtpDevice> mtp;
    replay->Usb().OpenMtpDevice("m", mtp);
    if (mtp) {
        rk::RkMtpResponse response;
        mtp->VendorOperation(0x97F5, {}, response);
    }
    return 0;
}
