// The boot ROM's two download forms and the MTP form's vendor operations.
//
// Bulk: the image comes as 4096-byte blocks; a shorter block ends it, and so does a quiet spell
// of `downloadIdleMs` after the last block (an image of whole blocks has no short block).
// HID: a command report (id 1, "BLTC", size twice, command 2) announces the size; data reports
// (id 2) carry report-length − 1 bytes each until the announced size has arrived.
// Either way an accepted image boots: the player comes back as an updater-mode disk.
#include <algorithm>

#include "sim/player.h"

namespace rksim {
namespace {

constexpr std::size_t kBulkBlock = 4096;
constexpr std::uint64_t kMaxImage = 32ULL << 20;

constexpr std::uint16_t kMtpOk = 0x2001;
constexpr std::uint16_t kMtpGeneralError = 0x2002;
constexpr std::uint16_t kMtpNotSupported = 0x2005;
constexpr std::uint16_t kMtpInvalidParameter = 0x201D;

std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

std::uint32_t Be32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | std::uint32_t{b[at + 3]};
}

}  // namespace

void Player::FinishDownload(std::uint64_t nowMs) {
    const bool usable =
        !m_download.empty() &&
        std::any_of(m_download.begin(), m_download.end(), [](std::uint8_t b) { return b != 0xFF; });
    if (!usable) {
        ++m_rejectedReports;
        m_download.clear();
        m_downloadExpected = 0;
        m_hidCommandSeen = false;
        return;
    }
    m_lastDownload = std::move(m_download);
    LeaveBus(Form::kUpdater, nowMs + m_settings.downloadBootDelayMs);
}

IoAnswer Player::BulkWrite(std::uint64_t nowMs, std::span<const std::uint8_t> block) {
    const std::lock_guard lock(m_mutex);
    AdvanceLocked(nowMs);
    IoAnswer answer;
    answer.delayMs = TransferDelay(block.size());
    if (m_form != Form::kRecovery) {
        answer.outcome = Outcome::kGone;
        return answer;
    }
    const Fault* fault = MatchFault(FaultTarget::kBulk, std::nullopt, std::nullopt, true);
    std::uint64_t allowed = 0;
    if (fault != nullptr && fault->kind == FaultKind::kTransportError) {
        answer.outcome = Outcome::kTransportError;
    } else if (fault != nullptr && fault->kind == FaultKind::kTimeout) {
        answer.outcome = Outcome::kTimeout;
    } else if (CheckUnplug(block.size(), allowed)) {
        LeaveBus(std::nullopt, 0);
        answer.outcome = Outcome::kGone;
    } else if (m_download.size() + block.size() > kMaxImage || block.size() > kBulkBlock) {
        // Not the protocol: the boot ROM drops what it had and waits for a new image.
        ++m_rejectedReports;
        m_download.clear();
        m_downloadIdleAtMs.reset();
        answer.bytes = static_cast<std::uint32_t>(block.size());
    } else {
        m_download.insert(m_download.end(), block.begin(), block.end());
        answer.bytes = static_cast<std::uint32_t>(block.size());
        if (block.size() < kBulkBlock) {
            m_downloadIdleAtMs.reset();
            FinishDownload(nowMs + answer.delayMs);
        } else {
            m_downloadIdleAtMs = nowMs + answer.delayMs + m_settings.downloadIdleMs;
        }
    }
    // A block in the middle of a download changes nothing that is kept (the download in
    // progress is not), so only a fired fault, a finished download or a departure from the bus
    // (each marks the state itself) costs a save: not one per block.
    SaveQuietly();
    return answer;
}

IoAnswer Player::HidWrite(std::uint64_t nowMs, std::span<const std::uint8_t> report) {
    const std::lock_guard lock(m_mutex);
    AdvanceLocked(nowMs);
    IoAnswer answer;
    answer.delayMs = TransferDelay(report.size());
    if (m_form != Form::kHid) {
        answer.outcome = Outcome::kGone;
        return answer;
    }
    if (report.size() != m_settings.hidOutputReportLength) {
        answer.outcome = Outcome::kInvalid;  // the HID stack refuses a report of another length
        return answer;
    }
    const Fault* fault = MatchFault(FaultTarget::kHid, std::nullopt, std::nullopt, true);
    std::uint64_t allowed = 0;
    if (fault != nullptr && fault->kind == FaultKind::kTransportError) {
        answer.outcome = Outcome::kTransportError;
    } else if (fault != nullptr && fault->kind == FaultKind::kTimeout) {
        answer.outcome = Outcome::kTimeout;
    } else if (CheckUnplug(report.size(), allowed)) {
        LeaveBus(std::nullopt, 0);
        answer.outcome = Outcome::kGone;
    } else {
        answer.bytes = static_cast<std::uint32_t>(report.size());
        const std::uint8_t id = report[0];
        if (id == 1 && report.size() >= 21) {
            const bool signature =
                report[1] == 'B' && report[2] == 'L' && report[3] == 'T' && report[4] == 'C';
            const std::uint32_t sizeLe = Le32(report, 9);
            const std::uint32_t sizeBe = Be32(report, 17);
            if (signature && report[16] == 0x02 && sizeLe == sizeBe && sizeLe > 0 &&
                sizeLe <= kMaxImage) {
                m_download.clear();
                m_download.reserve(sizeLe);
                m_downloadExpected = sizeLe;
                m_hidCommandSeen = true;
            } else {
                ++m_rejectedReports;
            }
        } else if (id == 2 && m_hidCommandSeen) {
            const std::size_t room =
                static_cast<std::size_t>(m_downloadExpected - m_download.size());
            const std::size_t take = std::min(room, report.size() - 1);
            m_download.insert(m_download.end(), report.begin() + 1,
                              report.begin() + 1 + static_cast<std::ptrdiff_t>(take));
            if (m_download.size() == m_downloadExpected) {
                FinishDownload(nowMs + answer.delayMs);
            }
        } else {
            ++m_rejectedReports;
        }
    }
    SaveQuietly();  // as for a bulk block: only what is kept costs a save
    return answer;
}

MtpAnswer Player::MtpOperation(std::uint64_t nowMs, std::uint16_t code,
                               std::span<const std::uint32_t> params) {
    const std::lock_guard lock(m_mutex);
    AdvanceLocked(nowMs);
    MtpAnswer answer;
    answer.delayMs = m_settings.latencyMs;
    if (m_form != Form::kMtp) {
        answer.outcome = Outcome::kGone;
        return answer;
    }
    const bool isReset = code == 0x97F1 || code == 0x97F3 || code == 0x97F4;
    Fault* fault = MatchFault(FaultTarget::kMtp, code, std::nullopt, true);
    if (fault != nullptr && fault->kind == FaultKind::kRefuseReset && !isReset) {
        --fault->fired;
        fault = nullptr;
    }
    const std::uint64_t at = nowMs + m_settings.resetDelayMs;
    if (fault != nullptr && fault->kind == FaultKind::kTransportError) {
        answer.outcome = Outcome::kTransportError;
    } else if (fault != nullptr && fault->kind == FaultKind::kTimeout) {
        answer.outcome = Outcome::kTimeout;
    } else if (fault != nullptr) {
        answer.code = fault->deviceCode;
    } else if (params.size() > 5) {
        answer.code = kMtpInvalidParameter;
    } else {
        answer.code = kMtpOk;
        switch (code) {
            case 0x97F1:
                LeaveBus(BootForm(), at);
                break;
            case 0x97F2:
                if (OpenDrive* boot = FindByTag(kTagApp1)) {
                    boot->file->EraseAll();
                    boot->drive.writtenRun = 0;
                    boot->drive.torn = false;
                }
                break;
            case 0x97F3:
                LeaveBus(m_settings.recoveryForm, at);
                break;
            case 0x97F4: {
                const OpenDrive* updater = FindByTag(kTagUpdater);
                if (updater == nullptr || !ImageIntact(*updater)) {
                    answer.code = kMtpGeneralError;
                } else {
                    LeaveBus(Form::kUpdater, at);
                }
                break;
            }
            case 0x97F5: {
                const OpenDrive* drive = params.size() == 2 && params[0] <= 0xFF
                                             ? FindByTag(static_cast<std::uint8_t>(params[0]))
                                             : nullptr;
                if (params.size() != 2 || (params[1] != 7 && params[1] != 8)) {
                    answer.code = kMtpInvalidParameter;
                } else if (drive == nullptr) {
                    answer.code = kMtpGeneralError;
                } else {
                    const Version& v = params[1] == 7 ? drive->drive.componentVersion
                                                      : drive->drive.productVersion;
                    answer.paramCount = 3;
                    answer.params = {v.major, v.minor, v.revision, 0, 0};
                }
                break;
            }
            default:
                answer.code = kMtpNotSupported;
        }
    }
    m_dirty = true;
    SaveQuietly();
    return answer;
}

}  // namespace rksim
