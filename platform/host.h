// The host seam: everything the program asks of the operating system, in the program's own
// terms. The core reaches the machine only through these interfaces; each platform (the real
// Linux host, the simulated host with virtual players) implements them.
#pragma once

#include <cstdint>
#include <memory>

namespace rk {

// A flag one thread sets and another waits for, with a time limit measured on the host clock.
class IRkSignal {
public:
    virtual ~IRkSignal() = default;
    virtual void Set() = 0;
    virtual void Reset() = 0;
    // True when the signal was set (a manual-reset signal stays set; an auto-reset one is
    // consumed by the wait), false when `timeoutMs` passed first.
    virtual bool Wait(std::uint32_t timeoutMs) = 0;
};

// Time as the engine and the devices see it. Every designed wait (polling for a device,
// command time limits, retries) goes through it, so a simulated host can run them in virtual
// time. Presentation timers (animations, blinking) use real time instead.
class IRkClock {
public:
    virtual ~IRkClock() = default;
    // Milliseconds on a monotonic scale with an arbitrary origin.
    virtual std::uint64_t NowMs() = 0;
    virtual void SleepMs(std::uint32_t ms) = 0;
    virtual std::unique_ptr<IRkSignal> CreateSignal(bool manualReset) = 0;
};

}  // namespace rk
