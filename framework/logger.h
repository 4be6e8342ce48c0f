// The run log: one file, recreated at startup, one time-stamped entry per line (CR LF).
// Without the log option the logger exists all the same and discards every entry.
// The logger never opens a file itself: whoever makes it hands it the way to open one (the
// host's, which takes only a plain file, never a link, a FIFO or a device).
#pragma once

#include <cstdint>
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

// The log's file, open for writing from its start.
class IRkLogFile {
public:
    virtual ~IRkLogFile() = default;
    // Writes one whole entry, handed to the system before it returns; false when not all of it
    // went.
    virtual bool Write(std::string_view entry) = 0;
};

class CRkLogger : public CRkBaseToLogger {
public:
    // Local time of "now"; empty when it cannot be had (the entry then has no time stamp).
    using Clock = std::function<std::optional<std::tm>()>;
    // Makes or empties the file at `path` for writing; null, with the system's error number in
    // `systemError`, when it cannot be had.
    using Opener = std::function<std::unique_ptr<IRkLogFile>(const std::string& path,
                                                             std::uint32_t& systemError)>;

    static constexpr const char* kDefaultFileName = "updater_log.txt";

    // An empty file name with logging enabled means "updater_log.txt" in the current folder.
    // A file that cannot be opened leaves the error code -11 with the system's error, and the
    // logger quiet; the caller decides whether the run may go on without its log.
    CRkLogger(std::string_view fileName, bool enabled, const Opener& open, Clock clock = {});
    ~CRkLogger() override;

    RkResult Log(std::string_view text) override;

    bool IsEnabled() const { return m_enabled; }
    const std::string& GetFileName() const { return m_fileName; }

    // "11/09/08 16:33:19": month, day, year in two digits each, then 24-hour time.
    static std::string FormatTimeStamp(const std::tm& t);

private:
    bool m_enabled;
    std::string m_fileName;
    Clock m_clock;
    std::unique_ptr<IRkLogFile> m_file;
    std::mutex m_mutex;
};
