// The run log: one file, recreated at startup, one time-stamped entry per line (CR LF).
// Without the log option the logger exists all the same and discards every entry.
#pragma once

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/base.h"

class CRkBaseToLogger : public CRkBase {
public:
    using CRkBase::CRkBase;
    // Writes one entry; the base class writes nothing.
    virtual RkResult Log(std::string_view /*text*/) { return RKERR_SUCCESS; }
};

class CRkLogger : public CRkBaseToLogger {
public:
    // Local time of "now"; empty when it cannot be had (the entry then has no time stamp).
    using Clock = std::function<std::optional<std::tm>()>;

    static constexpr const char* kDefaultFileName = "updater_log.txt";

    // An empty file name with logging enabled means "updater_log.txt" in the current folder.
    CRkLogger(std::string_view fileName, bool enabled, Clock clock = {});
    ~CRkLogger() override;

    RkResult Log(std::string_view text) override;

    bool IsEnabled() const { return m_enabled; }
    const std::string& GetFileName() const { return m_fileName; }

    // "11/09/08 16:33:19": month, day, year in two digits each, then 24-hour time.
    static std::string FormatTimeStamp(const std::tm& t);

private:
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    bool m_enabled;
    std::string m_fileName;
    Clock m_clock;
    std::unique_ptr<std::FILE, FileCloser> m_file;
    std::mutex m_mutex;
};
