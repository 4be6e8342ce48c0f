// What the engine tests share: the engine's services as fakes, and big-endian answer bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "config/config_info.h"
#include "engine/engine_context.h"
#include "tests/support/fakes.h"

using Bytes = std::vector<std::uint8_t>;

inline Bytes BigEndian(std::uint64_t value, int width) {
    Bytes b;
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) {
        b.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return b;
}

// The engine's services, owned here, and the record that hands them to drives and devices.
struct RkEngineFakes {
    CRkConfigInfo config;
    CRkError error;
    CRkFakeResource resource;
    CRkRecordingLogger logger;
    CRkRecordingLogger transportLogger;  // what a scripted transport logs, kept apart
    CRkRecordingProgress progress;
    RkEngineContext engine;

    explicit RkEngineFakes(rk::IRkHost* host = nullptr) {
        engine.pConfig = &config;
        engine.device = {&error, &resource, &logger, &progress, nullptr, host};
    }
    RkEngineFakes(const RkEngineFakes&) = delete;
    RkEngineFakes& operator=(const RkEngineFakes&) = delete;

    // The services for a scripted transport: its "Sending" lines go to their own log.
    RkDeviceContext TransportContext() {
        RkDeviceContext context = engine.device;
        context.pLogger = &transportLogger;
        return context;
    }

    // The log without the transport's "Sending" lines.
    std::vector<std::string> EngineLines() const {
        std::vector<std::string> lines;
        for (const std::string& l : logger.Lines()) {
            if (l.rfind("    Sending", 0) != 0) {
                lines.push_back(l);
            }
        }
        return lines;
    }

    // Progress calls other than keep-alives (the transport adds its own while it waits).
    std::vector<std::string> StatusCalls() const {
        std::vector<std::string> calls;
        for (const std::string& c : progress.Calls()) {
            if (c != "keepalive") {
                calls.push_back(c);
            }
        }
        return calls;
    }
};
