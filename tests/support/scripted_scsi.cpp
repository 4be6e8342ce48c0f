/*
 * Plays the device side of a SCSI transport from a queue of answers. Then() appends to the queue,
 * and ExecuteCdb() opens the transport if needed, records the command, takes the front answer and
 * passes its result to the base class's CompleteCdb(). The queue and the record share one mutex,
 * so a test can inspect them while another thread sends.
 */
#include "tests/support/scripted_scsi.h"

#include <utility>

RkScriptedReply RkScriptedReply::Ok(std::vector<std::uint8_t> data) {
    RkScriptedReply r;
    r.dataIn = std::move(data);
    return r;
}

RkScriptedReply RkScriptedReply::Sense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    RkScriptedReply r;
    r.scsiStatus = 0x02;
    r.sense.assign(18, 0);
    r.sense[0] = 0x70;
    r.sense[2] = key;
    // Additional sense length: the number of bytes after this one, 18 - 8 = 10.
    r.sense[7] = 10;
    r.sense[12] = asc;
    r.sense[13] = ascq;
    return r;
}

RkScriptedReply RkScriptedReply::DeviceError(std::uint16_t code) {
    // The high byte travels as ASC and the low byte as ASCQ, so 0x0102 becomes 0x01 and 0x02.
    return Sense(0x09, static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code));
}

RkScriptedReply RkScriptedReply::HostError(std::uint32_t systemError) {
    RkScriptedReply r;
    r.systemError = systemError;
    return r;
}

CRkScriptedScsi::CRkScriptedScsi(const RkDeviceContext& context, std::string_view objName)
    : CRkScsi(context, objName) {}

CRkScriptedScsi::~CRkScriptedScsi() {
    Close();
}

CRkScriptedScsi& CRkScriptedScsi::Then(RkScriptedReply reply) {
    // Wraps the fixed reply in a function, so both kinds of answer share one queue and keep their
    // order.
    return Then([reply = std::move(reply)](const RkScriptedExchange&) { return reply; });
}

CRkScriptedScsi& CRkScriptedScsi::Then(Answer answer) {
    const std::lock_guard lock(m_mutex);
    m_script.push_back(std::move(answer));
    return *this;
}

std::vector<RkScriptedExchange> CRkScriptedScsi::Sent() const {
    const std::lock_guard lock(m_mutex);
    return m_sent;
}

std::size_t CRkScriptedScsi::SentCount() const {
    const std::lock_guard lock(m_mutex);
    return m_sent.size();
}

std::size_t CRkScriptedScsi::Pending() const {
    const std::lock_guard lock(m_mutex);
    return m_script.size();
}

RkResult CRkScriptedScsi::Open() {
    if (!IsOpen()) {
        SetDeviceHandle(1);
        // Counts changes of state, not calls: opening twice in a row adds one.
        ++m_openCount;
    }
    return RKERR_SUCCESS;
}

RkResult CRkScriptedScsi::Close() {
    if (IsOpen()) {
        SetDeviceHandle(kInvalidDeviceHandle);
        ++m_closeCount;
    }
    return RKERR_SUCCESS;
}

RkResult CRkScriptedScsi::GetDriveGeometry(rk::RkDiskGeometry* out) {
    return out == nullptr ? RKERR_INVALID_REQUEST : RKERR_SUCCESS;
}

RkResult CRkScriptedScsi::FindDrive(std::uint16_t, std::uint16_t) {
    return RKERR_DEVICE_NOT_FOUND;
}

RkResult CRkScriptedScsi::ExecuteCdb(const CRkByteArray& cdbData, std::uint8_t cdbLength,
                                     bool writing, CRkByteArray& response,
                                     std::uint32_t timeoutSeconds) {
    const RkResult opened = Open();
    if (opened != RKERR_SUCCESS) {
        return opened;
    }
    RkScriptedExchange exchange;
    const std::span<const std::uint8_t> bytes = cdbData.Bytes();
    // cdbData holds the CDB followed by any outgoing data. With cdbLength 16 and 528 bytes, 512 go
    // to dataOut; with only 12 bytes the split is capped at 12 and dataOut is empty.
    const std::size_t split = std::min<std::size_t>(cdbLength, bytes.size());
    exchange.cdb.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(split));
    exchange.dataOut.assign(bytes.begin() + static_cast<std::ptrdiff_t>(split), bytes.end());
    exchange.writing = writing;
    exchange.transferLength = TransferLength(cdbData, cdbLength, response);
    exchange.responseSize = response.GetCount();
    exchange.timeoutSeconds = timeoutSeconds;
    LogSending(exchange.cdb, timeoutSeconds);

    Answer answer;
    {
        const std::lock_guard lock(m_mutex);
        // Recorded before the script is consulted, so commands sent after it runs dry are kept as
        // well.
        m_sent.push_back(exchange);
        if (!m_script.empty()) {
            answer = std::move(m_script.front());
            m_script.pop_front();
        }
    }
    // The answer runs after the lock is released, so it may itself call Then() or Sent(). An empty
    // `answer` means that nothing was queued, which yields the disconnected error.
    const RkScriptedReply reply =
        answer ? answer(exchange) : RkScriptedReply::HostError(kDisconnectedError);
    RkCdbOutcome outcome;
    outcome.systemError = reply.systemError;
    outcome.scsiStatus = reply.scsiStatus;
    outcome.sense = reply.sense;
    outcome.dataIn = reply.dataIn;
    return CompleteCdb(outcome, response);
}
