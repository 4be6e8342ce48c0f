// A host that hands every call to another host and writes each exchange to a trace file
// (platform/trace/trace_file.h): arguments, results, returned data, the host clock's time and
// duration, device-change events as they are delivered. Objects it hands out (disk handles, USB
// devices) are recorded the same way under an id of their own ("h3").
//
// The clock and the instance lock's token are not exchanges with a player and are not recorded
// beyond the lock's result. Recording never changes an answer: a trace that cannot be written
// (or has reached its size limit) ends with a comment line and the run goes on unrecorded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host.h"

namespace rk::trace {

struct RkTraceOptions {
    // Data sent to the devices written whole instead of as digests above 64 bytes.
    bool wholeData = false;
    // The file stops growing here (a comment line says so).
    std::uint64_t maxBytes = 256ULL << 20;
    // A comment for the file's second line (program and version, say).
    std::string note;
};

// Every facet but the clock is recorded; a host whose trace cannot be had hands out the inner
// host's facets.
class CRkRecordingHost final : public CRkFacetHost {
public:
    // Records to `path`, made or emptied through `inner` (CreateHostFile: only ever a plain
    // file); `error` is set (and nothing recorded) when it cannot be had.
    CRkRecordingHost(IRkHost& inner, const std::string& path, const RkTraceOptions& options,
                     RkSysError& error);
    ~CRkRecordingHost() override;
    CRkRecordingHost(const CRkRecordingHost&) = delete;
    CRkRecordingHost& operator=(const CRkRecordingHost&) = delete;

private:
};

}  // namespace rk::trace
