// The host clock in real time, built on the standard library alone.
#pragma once

#include "platform/host.h"

namespace rk {

class CRkRealClock final : public IRkClock {
  public:
    std::uint64_t NowMs() override;
    void SleepMs(std::uint32_t ms) override;
    std::unique_ptr<IRkSignal> CreateSignal(bool manualReset) override;
};

}  // namespace rk
