// Small stand-ins for what the engine provides to devices: the text catalogue, the log, the
// progress interface and the host clock. Each records what it was asked.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "framework/error.h"
#include "framework/logger.h"
#include "framework/progress.h"
#include "platform/host.h"

// Device-error texts from a small table; other codes get the catalogue's "undefined" text and
// RKERR_UNDEFINED_SENSE_CODE, as the real catalogue does.
class CRkFakeResource : public CRkBaseToResource {
public:
    static constexpr const char* kUndefinedText = "Device reported an undefined sense code";

    CRkFakeResource();
    RkResult GetDeviceErrorText(std::uint16_t deviceCode, std::string* out, int flavour) override;
    RkResult GetText(int stringId, std::string* out) override;

    std::map<std::uint16_t, std::string> deviceTexts;
    std::vector<int> flavoursAsked;
};

class CRkRecordingLogger : public CRkBaseToLogger {
public:
    CRkRecordingLogger() : CRkBaseToLogger("CRkRecordingLogger") {}
    RkResult Log(std::string_view text) override;
    std::vector<std::string> Lines() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// Records each call as a short text: "status 74/10", "drive 40/17/3" (base, steps, drive
// index), "step", "keepalive", "total 5".
class CRkRecordingProgress : public CRkProgress {
public:
    void SetTotalSteps(int n) override;
    void SetStatus(int statusId, int steps) override;
    void SetDriveStatus(int statusBase, int steps, int driveIndex) override;
    void KeepAlive(int unused) override;
    void Step() override;
    void ShowDeviceMode() override {}
    void SetTransferSize(std::uint64_t totalBytes) override;
    void Transferred(std::uint64_t bytes) override;
    std::vector<std::string> Calls() const;
    // Each image transfer: the bytes announced, and the bytes reported moved until the next
    // announcement (bytes reported before any announcement make a transfer of 0 bytes).
    struct Transfer {
        std::uint64_t announced = 0;
        std::uint64_t moved = 0;
        bool operator==(const Transfer&) const = default;
        friend void PrintTo(const Transfer& t, std::ostream* os) {
            *os << "{" << t.announced << " announced, " << t.moved << " moved}";
        }
    };
    std::vector<Transfer> Transfers() const;

private:
    void Add(std::string call);
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<Transfer> m_transfers;
};

// A clock in virtual time: sleeps and timed-out waits advance it at once. Every timed wait of
// a signal (timeout above 0) that finds it unset is offered to `onTimedWait` first: when that
// returns true the wait blocks, in real time, until some thread sets the signal (use it to let
// a worker finish at an exact point); otherwise the wait times out. A wait without a time limit
// (kRkNoTimeLimit) blocks until the signal is set and is not recorded.
class CRkFakeClock : public rk::IRkClock {
public:
    std::uint64_t NowMs() override;
    void SleepMs(std::uint32_t ms) override;
    std::unique_ptr<rk::IRkSignal> CreateSignal(bool manualReset) override;

    std::function<bool(std::uint32_t timeoutMs)> onTimedWait;
    // The timeouts of the timed waits so far.
    std::vector<std::uint32_t> TimedWaits() const;

private:
    friend class CRkFakeClockSignal;
    bool OfferTimedWait(std::uint32_t timeoutMs);
    void Advance(std::uint64_t ms);

    mutable std::mutex m_mutex;
    std::uint64_t m_nowMs = 0;
    std::vector<std::uint32_t> m_timedWaits;
};
