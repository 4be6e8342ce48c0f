#include "ui/presenter/progress_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "device/usb_msc_dev.h"
#include "framework/progress.h"
#include "framework/text_format.h"

namespace {

constexpr double kPlainWeight = 1.0;
constexpr double kBytesPerUnit = 1024.0 * 1024.0;
constexpr double kMsPerUnit = 250.0;
// A wait moves evenly up to this part of its share at its designed time, then creeps on.
constexpr double kOnTime = 0.9;

bool IsIdle(int statusId) {
    return statusId >= kStatusIdleInitializing && statusId <= kStatusSearching;
}

double TimeWithin(std::uint32_t designedMs, std::uint32_t waitedMs) {
    if (designedMs == 0) {
        return kOnTime;
    }
    const double t = static_cast<double>(waitedMs) / designedMs;
    if (t <= 1.0) {
        return kOnTime * t;
    }
    return kOnTime + (1.0 - kOnTime) * (1.0 - std::exp(-(t - 1.0)));
}

}  // namespace

void CRkProgressModel::Begin() {
    *this = CRkProgressModel{};
    m_state.running = true;
}

void CRkProgressModel::SetTotalSteps(int n) {
    if (!m_state.running) {
        return;
    }
    // A plan announced during the run (a second pass) counts from the step under way.
    const auto steps = static_cast<std::uint32_t>(std::clamp(n, 0, 0xFFFF));
    m_state.total = m_started == 0 ? steps : m_started + steps;
    m_state.done = std::min(m_started, m_state.total);
    if (m_started != 0) {
        SetShare(m_state.phase == RkProgressPhase::kTransfer
                     ? static_cast<double>(m_state.bytesTotal) / kBytesPerUnit
                     : kPlainWeight);
    }
}

void CRkProgressModel::Status(int statusId) {
    if (!m_state.running || IsIdle(statusId)) {
        return;
    }
    if (statusId == kStatusError || statusId == kStatusComplete) {
        const std::uint32_t total = m_state.total;
        m_state = RkProgressState{};
        m_state.finished = true;
        m_state.position = kScale;
        m_state.total = total;
        m_state.done = total;
        m_shown = 1.0;
        return;
    }
    if (statusId == kStatusStoreInit) {
        StartStep(RkProgressPhase::kDeviceWork, kDeviceWorkMs / kMsPerUnit);
        m_state.designedMs = kDeviceWorkMs;
        return;
    }
    StartStep(RkProgressPhase::kNone, kPlainWeight);
}

void CRkProgressModel::Step() {
    if (!m_state.running) {
        return;
    }
    if (m_state.phase == RkProgressPhase::kDeviceWork) {
        // The engine's time steps while the player works: time, not steps of the plan.
        m_state.waitedMs += kDeviceWorkTickMs;
        Move(TimeWithin(m_state.designedMs, m_state.waitedMs));
        return;
    }
    StartStep(RkProgressPhase::kNone, kPlainWeight);
}

void CRkProgressModel::TransferSize(std::uint64_t totalBytes) {
    if (!m_state.running || m_started == 0) {
        return;
    }
    m_state.phase = RkProgressPhase::kTransfer;
    m_state.bytesTotal = totalBytes;
    m_state.bytesDone = 0;
    // The transfer belongs to the step its status began: its weight is known only now.
    if (m_within == 0) {
        SetShare(static_cast<double>(totalBytes) / kBytesPerUnit);
    }
}

void CRkProgressModel::Transferred(std::uint64_t bytes) {
    if (!m_state.running || m_state.phase != RkProgressPhase::kTransfer ||
        m_state.bytesTotal == 0) {
        return;
    }
    m_state.bytesDone = std::min(m_state.bytesDone + bytes, m_state.bytesTotal);
    Move(static_cast<double>(m_state.bytesDone) / static_cast<double>(m_state.bytesTotal));
}

void CRkProgressModel::Waiting(RkProgressPhase phase, std::uint32_t designedMs,
                               std::uint32_t waitedMs) {
    // Before the plan is known a wait is no step of it.
    if (!m_state.running || m_state.total == 0) {
        return;
    }
    if (m_state.phase != phase || waitedMs < m_state.waitedMs) {
        // The restart ends the run: it takes the share kept back for the end, and is no step.
        StartStep(phase, designedMs / kMsPerUnit, phase != RkProgressPhase::kRestart);
        m_state.designedMs = designedMs;
    }
    m_state.waitedMs = waitedMs;
    Move(TimeWithin(designedMs, waitedMs));
}

void CRkProgressModel::StartStep(RkProgressPhase phase, double weight, bool counted) {
    m_base += m_share;
    m_share = 0;
    m_within = 0;
    m_counted = counted;
    if (counted) {
        ++m_started;
    }
    m_state.done = std::min(m_started, m_state.total);
    m_state.phase = phase;
    m_state.bytesDone = 0;
    m_state.bytesTotal = 0;
    m_state.waitedMs = 0;
    m_state.designedMs = 0;
    SetShare(weight);
    Move(0);
}

void CRkProgressModel::SetShare(double weight) {
    // Before the plan is known nothing moves: there is no whole to take a part of.
    if (m_state.total == 0) {
        m_share = 0;
        return;
    }
    const double left = std::max(0.0, 1.0 - m_base);
    const std::uint32_t toCome = m_state.total > m_started ? m_state.total - m_started : 0;
    // The end is kept back: the restart's designed time, or a sliver once it is under way.
    const double end = m_counted ? CRkProgressModel::kRestartMs / kMsPerUnit : 0.25;
    const double rest = toCome * kPlainWeight + end;
    const double w = std::max(weight, 0.05);
    m_share = left * w / (w + rest);
}

void CRkProgressModel::Move(double within) {
    m_within = std::clamp(within, m_within, 1.0);
    m_shown = std::max(m_shown, m_base + m_share * m_within);
    // Under kScale until the final status, however the figures round.
    const auto position = static_cast<std::uint32_t>(m_shown * kScale);
    m_state.position = std::min(std::max(m_state.position, position), kScale - 1);
}

std::string RkFormatBytes(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string RkFormatDuration(std::uint64_t seconds) {
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(
            text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(seconds / 3600),
            static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(seconds / 60),
                      static_cast<unsigned>(seconds % 60));
    }
    return text;
}

std::string RkProgressDetailText(const RkProgressState& state, std::uint64_t transferElapsedMs,
                                 const RkProgressTexts& texts) {
    if (!state.running) {
        return {};
    }
    switch (state.phase) {
        case RkProgressPhase::kTransfer: {
            if (state.bytesTotal == 0) {
                return {};
            }
            const std::uint64_t total = state.bytesTotal;
            const std::uint64_t done = std::min(state.bytesDone, total);
            std::string text = RkFormatBytes(done) + " / " + RkFormatBytes(total);
            // Rate and time left only once a measurable time has passed.
            if (transferElapsedMs >= 200 && done != 0) {
                const std::uint64_t rate = done * 1000 / transferElapsedMs;
                text += "  " + RkFormatBytes(rate) + "/s";
                if (rate != 0) {
                    text +=
                        "  " + RkFormatText(texts.timeLeft,
                                            {RkFormatDuration((total - done + rate - 1) / rate)});
                }
            }
            return text;
        }
        case RkProgressPhase::kDeviceWork:
        case RkProgressPhase::kRestart: {
            const std::string waited = RkFormatDuration(state.waitedMs / 1000);
            const std::string designed = RkFormatDuration((state.designedMs + 999) / 1000);
            return RkFormatText(
                state.phase == RkProgressPhase::kRestart ? texts.restartWait : texts.deviceWait,
                {waited, designed});
        }
        case RkProgressPhase::kNone:
            break;
    }
    return {};
}
