#include "framework/logger.h"

#include <cstdio>
#include <ctime>

namespace {

// The local time of `now` into `out`. The time zone is read once, at the first entry: the
// re-entrant conversions keep what they read (std::localtime reads the zone again at every
// call, on Linux an open of /etc/localtime per log entry), and their result is the caller's
// own, so entries of several threads need no lock around it.
bool ToLocalTime(std::time_t now, std::tm& out) {
#if defined(_WIN32)
    static const bool zoneRead = (_tzset(), true);
    (void)zoneRead;
    return localtime_s(&out, &now) == 0;
#else
    static const bool zoneRead = (tzset(), true);
    (void)zoneRead;
    return localtime_r(&now, &out) != nullptr;
#endif
}

std::optional<std::tm> LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    if (now == static_cast<std::time_t>(-1) || !ToLocalTime(now, t)) {
        return std::nullopt;
    }
    return t;
}

}  // namespace

CRkLogger::CRkLogger(std::string_view fileName, bool enabled, const Opener& open, Clock clock)
    : CRkBaseToLogger("CRkLogger"),
      m_enabled(enabled),
      m_fileName(fileName.empty() ? kDefaultFileName : fileName),
      m_clock(clock ? std::move(clock) : Clock(LocalNow)) {
    if (!m_enabled) {
        m_lastError = RKERR_FW_FILE_OPEN;
        return;
    }
    // Line ends are written as CR LF by Log itself, on every host alike.
    std::uint32_t systemError = 0;
    if (open) {
        m_file = open(m_fileName, systemError);
    }
    if (!m_file) {
        SetError(RKERR_FW_FILE_OPEN, systemError);
    }
}

// Every entry reached the system when it was written: nothing is left to flush.
CRkLogger::~CRkLogger() = default;

std::string CRkLogger::FormatTimeStamp(const std::tm& t) {
    char text[64];
    // tm_mon counts from 0 and tm_year from 1900, so 108 prints as 08. The second modulo keeps
    // years before 1900 non-negative: -1 gives 99.
    std::snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d", t.tm_mon + 1, t.tm_mday,
                  ((t.tm_year % 100) + 100) % 100, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

RkResult CRkLogger::Log(std::string_view text) {
    if (!m_enabled) {
        return RKERR_SUCCESS;
    }
    if (!m_file) {
        return RKERR_FW_FILE_OPEN;
    }
    std::string entry;
    entry.reserve(text.size() + 32);
    if (const auto t = m_clock()) {
        entry += FormatTimeStamp(*t);
        entry += ": ";
    }
    // Every line break becomes CR LF; continuation lines carry no time stamp.
    for (const char c : text) {
        if (c == '\n') {
            entry += '\r';
        }
        entry += c;
    }
    entry += "\r\n";

    const std::lock_guard lock(m_mutex);
    return m_file->Write(entry) ? RKERR_SUCCESS : RKERR_FW_FILE_WRITE;
}
