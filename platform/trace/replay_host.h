// A host that plays a trace back (platform/trace/trace_file.h): each call of the program is
// matched with the next exchange of the trace and answered with its recorded results, returned
// data included; the handles and devices it hands out answer their own exchanges the same way.
// Device-change events are delivered (on a thread of the host's own, as a host does) as soon as
// every exchange before them has been played. Each exchange spends its recorded duration on the
// clock the host is given, so a run in virtual time sees the same time line.
//
// Matching: same operation, same arguments, sent data equal by bytes or by digest, whichever
// the trace holds. Calls of threads that run at once may come in another order than they were
// recorded, so a call may take an exchange up to 16 records ahead of the first one not yet
// played; the records it passes stay due. A call that matches nothing there is a divergence:
// the first one is kept as text (which record was due, what the program asked instead) and from
// then on every call fails (kSysErrIo, false, empty answers), so the run ends.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/change_dispatcher.h"
#include "platform/host.h"
#include "platform/trace/trace_file.h"
#include "platform/trace/trace_values.h"

namespace rk::trace {

class CRkReplayHost final : public CRkFacetHost {
public:
    // Null with `error` set when `text` is not a trace this version reads.
    static std::unique_ptr<CRkReplayHost> Load(std::string_view text, IRkClock& clock,
                                               std::string& error);
    ~CRkReplayHost() override;
    CRkReplayHost(const CRkReplayHost&) = delete;
    CRkReplayHost& operator=(const CRkReplayHost&) = delete;

    // The first divergence; empty while the run follows the trace.
    std::string Divergence() const;
    // Exchanges of the trace not played yet (events included).
    std::size_t Remaining() const;

    // Takes the due exchange `op` with these arguments and `sent` data and spends its recorded
    // duration on the clock, or records the divergence and answers null. Used by the handles
    // too.
    const RkTraceRecord* Take(std::string_view op, const RkTraceFields& args,
                              std::span<const std::uint8_t> sent = {});
    // Take without spending the duration: the caller lets it pass itself.
    const RkTraceRecord* TakeUnspent(std::string_view op, const RkTraceFields& args,
                                     std::span<const std::uint8_t> sent = {}) {
        return Match(op, args, sent);
    }
    // The returned data of `record`'s `key`, at most `maxBytes`; false (a divergence) when the
    // trace's text is damaged.
    bool Returned(const RkTraceRecord& record, std::string_view key, std::size_t maxBytes,
                  std::vector<std::uint8_t>& bytes);
    // Marks the trace as damaged at `record`.
    void Damaged(const RkTraceRecord& record, std::string_view what);

    // Use Load.
    CRkReplayHost(std::vector<RkTraceRecord> records, IRkClock& clock);

private:
    const RkTraceRecord* Match(std::string_view op, const RkTraceFields& args,
                               std::span<const std::uint8_t> sent);
    void Spend(const RkTraceRecord& record);
    // Holds m_mutex: posts the events now due and moves the cursor past played records.
    void Advance();
    // An exchange answered by "err" alone.
    RkSysError Plain(std::string_view op, const RkTraceFields& args,
                     std::span<const std::uint8_t> sent = {});
    bool Flag(std::string_view op, const RkTraceFields& args);
    RkSysError OpenDisk(std::string_view op, const RkTraceFields& args,
                        std::unique_ptr<IRkDiskHandle>& handle);

    IRkClock& m_clock;
    const std::vector<RkTraceRecord> m_records;
    mutable std::mutex m_mutex;
    std::vector<bool> m_played;
    std::size_t m_cursor = 0;
    std::size_t m_playedCount = 0;
    std::string m_divergence;
    CRkPieceCache m_cache;
    CRkChangeDispatcher m_dispatcher;

    // The facets, each played from this host's trace.
    class CSession;
    class CVolumes;
    class CVolumeFiles;
    class CFiles;
    class CUsb;
};

}  // namespace rk::trace
