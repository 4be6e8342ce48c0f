// What the device layer reaches through the update engine: its error record, the text
// catalogue, the log, the progress interface, the host clock and the host itself. The engine owns
// them; devices and transports only point at them. Any of them may be absent (null): the work is
// then done without recording, texts, log lines, progress or (for the clock) without a worker
// thread.
#pragma once

#include "framework/error.h"
#include "framework/logger.h"
#include "framework/progress.h"
#include "platform/host.h"

struct RkDeviceContext {
    CRkError* pError = nullptr;
    CRkBaseToResource* pResource = nullptr;
    CRkBaseToLogger* pLogger = nullptr;
    CRkProgress* pProgress = nullptr;
    rk::IRkClock* pClock = nullptr;
    // The host whose volumes the mass-storage transport opens (and whose host class decides
    // which transport there is).
    rk::IRkHost* pHost = nullptr;
};
