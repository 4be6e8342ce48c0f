/*
 * Keeps in-memory records of text lookups, log lines and progress calls, and runs a clock whose
 * time moves only through sleeps and waits that are not held back. The logger and progress
 * recorder append under a mutex and hand out copies, so worker threads can report while a test
 * reads. Signals refer back to the clock that made them, which must outlive them: a timed wait on
 * an unset signal asks the clock whether to block for real.
 */
#include "tests/support/fakes.h"

CRkFakeResource::CRkFakeResource() {
    deviceTexts[0x0102] = "Device reported - drive error, drive not initialized";
    deviceTexts[0x0405] = "Device reported - nand data drive error, drive sector not updated";
    deviceTexts[0x0000] = "Device reported - nandhal compute ECC successful";
}

// The flavour is recorded before the lookup, so failed lookups count too. An unknown code still
// fills `out` alongside the error.
RkResult CRkFakeResource::GetDeviceErrorText(std::uint16_t deviceCode, std::string* out,
                                             int flavour) {
    flavoursAsked.push_back(flavour);
    const auto it = deviceTexts.find(deviceCode);
    if (it == deviceTexts.end()) {
        *out = kUndefinedText;
        return RKERR_UNDEFINED_SENSE_CODE;
    }
    *out = it->second;
    return RKERR_SUCCESS;
}

RkResult CRkFakeResource::GetText(int, std::string*) {
    return RKERR_LOAD_TEXT;
}

RkResult CRkRecordingLogger::Log(std::string_view text) {
    const std::lock_guard lock(m_mutex);
    m_lines.emplace_back(text);
    return RKERR_SUCCESS;
}

std::vector<std::string> CRkRecordingLogger::Lines() const {
    const std::lock_guard lock(m_mutex);
    return m_lines;
}

void CRkRecordingProgress::Add(std::string call) {
    const std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
}

void CRkRecordingProgress::SetTotalSteps(int n) {
    Add("total " + std::to_string(n));
}

void CRkRecordingProgress::SetStatus(int statusId, int steps) {
    Add("status " + std::to_string(statusId) + "/" + std::to_string(steps));
}

void CRkRecordingProgress::SetDriveStatus(int statusBase, int steps, int driveIndex) {
    Add("drive " + std::to_string(statusBase) + "/" + std::to_string(steps) + "/" +
        std::to_string(driveIndex));
}

void CRkRecordingProgress::KeepAlive(int) {
    Add("keepalive");
}

void CRkRecordingProgress::Step() {
    Add("step");
}

void CRkRecordingProgress::SetTransferSize(std::uint64_t totalBytes) {
    const std::lock_guard lock(m_mutex);
    m_transfers.push_back({totalBytes, 0});
}

void CRkRecordingProgress::Transferred(std::uint64_t bytes) {
    const std::lock_guard lock(m_mutex);
    if (m_transfers.empty()) {
        m_transfers.push_back({});
    }
    // Adds to the newest entry: an announcement of 1000 followed by 400 and 600 leaves one entry,
    // 1000 announced and 1000 moved.
    m_transfers.back().moved += bytes;
}

std::vector<CRkRecordingProgress::Transfer> CRkRecordingProgress::Transfers() const {
    const std::lock_guard lock(m_mutex);
    return m_transfers;
}

std::vector<std::string> CRkRecordingProgress::Calls() const {
    const std::lock_guard lock(m_mutex);
    return m_calls;
}

class CRkFakeClockSignal final : public rk::IRkSignal {
public:
    CRkFakeClockSignal(CRkFakeClock& clock, bool manualReset)
        : m_clock(clock), m_manualReset(manualReset) {}

    void Set() override {
        {
            const std::lock_guard lock(m_mutex);
            m_set = true;
        }
        // Wakes all waiters. With an auto-reset signal the first to retake the mutex clears m_set,
        // and the rest find the predicate false and keep waiting.
        m_cv.notify_all();
    }

    void Reset() override {
        const std::lock_guard lock(m_mutex);
        m_set = false;
    }

    bool Wait(std::uint32_t timeoutMs) override {
        if (TakeIfSet()) {
            return true;
        }
        // A zero timeout is a plain poll: it neither moves the clock nor appears in TimedWaits().
        if (timeoutMs == 0) {
            return false;
        }
        // The signal's mutex is not held here, so the callback may call Set() on this very signal
        // without deadlock.
        if (timeoutMs == rk::kRkNoTimeLimit || m_clock.OfferTimedWait(timeoutMs)) {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [this] { return m_set; });
            if (!m_manualReset) {
                m_set = false;
            }
            return true;
        }
        // With the clock at 1000, a wait of 500 ends at 1500. The second check catches a Set()
        // made while the callback ran.
        m_clock.Advance(timeoutMs);
        return TakeIfSet();
    }

private:
    // Testing and clearing under one lock lets an auto-reset signal release at most one waiter per
    // Set().
    bool TakeIfSet() {
        const std::lock_guard lock(m_mutex);
        if (!m_set) {
            return false;
        }
        if (!m_manualReset) {
            m_set = false;
        }
        return true;
    }

    CRkFakeClock& m_clock;
    const bool m_manualReset;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};

std::uint64_t CRkFakeClock::NowMs() {
    const std::lock_guard lock(m_mutex);
    return m_nowMs;
}

void CRkFakeClock::SleepMs(std::uint32_t ms) {
    Advance(ms);
}

std::unique_ptr<rk::IRkSignal> CRkFakeClock::CreateSignal(bool manualReset) {
    return std::make_unique<CRkFakeClockSignal>(*this, manualReset);
}

std::vector<std::uint32_t> CRkFakeClock::TimedWaits() const {
    const std::lock_guard lock(m_mutex);
    return m_timedWaits;
}

bool CRkFakeClock::OfferTimedWait(std::uint32_t timeoutMs) {
    {
        const std::lock_guard lock(m_mutex);
        m_timedWaits.push_back(timeoutMs);
    }
    // Runs with m_mutex released, because the callback may call NowMs() or TimedWaits(), which
    // take the same non-recursive mutex.
    return onTimedWait && onTimedWait(timeoutMs);
}

void CRkFakeClock::Advance(std::uint64_t ms) {
    const std::lock_guard lock(m_mutex);
    m_nowMs += ms;
}
