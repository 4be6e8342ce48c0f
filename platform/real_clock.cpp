#include "platform/real_clock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace rk {
namespace {

class RealSignal final : public IRkSignal {
public:
    explicit RealSignal(bool manualReset) : m_manualReset(manualReset) {}

    void Set() override {
        {
            const std::lock_guard lock(m_mutex);
            m_set = true;
        }
        // Every waiter wakes, but with automatic reset the first to get the mutex clears the flag
        // and the others go on waiting.
        m_cv.notify_all();
    }

    void Reset() override {
        const std::lock_guard lock(m_mutex);
        m_set = false;
    }

    bool Wait(std::uint32_t timeoutMs) override {
        std::unique_lock lock(m_mutex);
        if (timeoutMs == 0) {
            // Only a look at the flag: no wait of zero length is handed to the system.
            const bool set = m_set;
            m_set = m_set && m_manualReset;
            return set;
        }
        if (timeoutMs == kRkNoTimeLimit) {
            m_cv.wait(lock, [this] { return m_set; });
        } else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [this] { return m_set; })) {
            return false;
        }
        if (!m_manualReset) {
            m_set = false;
        }
        return true;
    }

private:
    const bool m_manualReset;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};

}  // namespace

std::uint64_t CRkRealClock::NowMs() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void CRkRealClock::SleepMs(std::uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::unique_ptr<IRkSignal> CRkRealClock::CreateSignal(bool manualReset) {
    return std::make_unique<RealSignal>(manualReset);
}

}  // namespace rk
