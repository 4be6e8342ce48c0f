// A transport that answers from a script: each CDB it is given takes the next reply (status,
// sense, data for the host). When the script runs dry the player counts as disconnected: the
// host reports kDisconnectedError. Everything sent is kept for the test to inspect.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "device/scsi.h"

struct RkScriptedReply {
    std::uint32_t systemError = 0;
    std::uint8_t scsiStatus = 0;
    std::vector<std::uint8_t> sense;
    std::vector<std::uint8_t> dataIn;

    // The device accepted the command (and answered `data`).
    static RkScriptedReply Ok(std::vector<std::uint8_t> data = {});
    // CHECK CONDITION with 18 bytes of fixed-format sense: key, ASC, ASCQ.
    static RkScriptedReply Sense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq);
    // The player's own error code in vendor-specific sense (key 9).
    static RkScriptedReply DeviceError(std::uint16_t code);
    // The host could not deliver the request.
    static RkScriptedReply HostError(std::uint32_t systemError);
};

// One CDB as the transport received it.
struct RkScriptedExchange {
    std::vector<std::uint8_t> cdb;      // the cdbLength bytes of the CDB
    std::vector<std::uint8_t> dataOut;  // what followed the CDB
    bool writing = false;
    std::uint32_t transferLength = 0;
    std::uint32_t responseSize = 0;
    std::uint32_t timeoutSeconds = 0;
};

class CRkScriptedScsi : public CRkScsi {
public:
    // The host's error value when the script has run dry (no such device).
    static constexpr std::uint32_t kDisconnectedError = 19;

    explicit CRkScriptedScsi(const RkDeviceContext& context = {},
                             std::string_view objName = "CRkScriptedScsi");
    ~CRkScriptedScsi() override;

    // Adds a reply to the script.
    CRkScriptedScsi& Then(RkScriptedReply reply);
    // Adds a reply computed when the CDB arrives; it runs on the sending thread.
    CRkScriptedScsi& Then(std::function<RkScriptedReply(const RkScriptedExchange&)> answer);

    std::vector<RkScriptedExchange> Sent() const;
    std::size_t SentCount() const;
    std::size_t Pending() const;

    void SetFoundProtocolMajor(std::uint8_t level) { m_foundProtocolMajor = level; }
    int OpenCount() const { return m_openCount; }
    int CloseCount() const { return m_closeCount; }

    RkResult Open() override;
    RkResult LockVolume() override { return RKERR_SUCCESS; }
    RkResult Noop() override { return RKERR_SUCCESS; }
    RkResult PrepareVolume() override { return DismountVolume(); }
    RkResult UnlockVolume() override { return RKERR_SUCCESS; }
    RkResult Close() override;
    RkResult DismountVolume() override { return RKERR_SUCCESS; }
    RkResult GetDriveGeometry(rk::RkDiskGeometry* out) override;
    RkResult FindDrive(std::uint16_t matchIndex, std::uint16_t recoveryFlag) override;
    RkResult ExecuteCdb(const CRkByteArray& cdbData, std::uint8_t cdbLength, bool writing,
                        CRkByteArray& response, std::uint32_t timeoutSeconds) override;

private:
    using Answer = std::function<RkScriptedReply(const RkScriptedExchange&)>;

    mutable std::mutex m_mutex;
    std::deque<Answer> m_script;
    std::vector<RkScriptedExchange> m_sent;
    int m_openCount = 0;
    int m_closeCount = 0;
};
