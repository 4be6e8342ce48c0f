#include "platform/linux/desktop_automount.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace rk::desktop {
namespace {

constexpr std::array<std::string_view, 2> kHeldKeys = {kAutomountKey, kAutomountOpenKey};
constexpr std::size_t kRecordLimit = 4096;  // a record is two short lines

bool IsHeldKey(std::string_view key) {
    for (std::string_view k : kHeldKeys) {
        if (k == key) {
            return true;
        }
    }
    return false;
}

// The record's keys: only known keys of the media-handling schema with the value "true" count,
// so that a damaged or foreign record can make us write nothing but these two switches back on.
std::vector<std::string> ReadRecord(const std::string& path, bool& exists) {
    std::vector<std::string> keys;
    exists = false;
    // With O_NOFOLLOW a symbolic link under this name fails to open. Every failed open reports
    // `exists` as false, and RestoreLeftover then leaves the path alone.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return keys;
    }
    exists = true;
    std::string text;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The chunk that would pass the limit is dropped whole and reading ends, but the text
        // before it is still parsed. Eight full chunks of 512 bytes fit exactly; a ninth does not.
        if (n <= 0 || text.size() + static_cast<std::size_t>(n) > kRecordLimit) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string schema;
        std::string key;
        std::string value;
        std::string extra;
        // Exactly three fields are accepted. The order of the tests matters: front() is reached
        // only once a schema was read, so it never runs on an empty string.
        if (!(fields >> schema >> key >> value) || (fields >> extra) || schema.front() == '#') {
            continue;
        }
        if (schema == kMediaHandlingSchema && IsHeldKey(key) && value == "true") {
            keys.push_back(key);
        }
    }
    return keys;
}

bool MakeDirectories(const std::string& dir) {
    if (dir.empty()) {
        return false;
    }
    // Starting at 1 skips the leading slash, which would otherwise give an empty first part.
    // "/a/b" makes "/a", then finds no further slash and makes "/a/b". Folders already there are
    // accepted.
    std::size_t pos = 1;
    for (;;) {
        pos = dir.find('/', pos);
        const std::string part = dir.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (pos == std::string::npos) {
            return true;
        }
        ++pos;
    }
}

}  // namespace

// A variable that holds a relative path is passed over. If neither gives an absolute one, the
// empty result makes WriteRecord fail, so Start changes no setting.
std::string DefaultAutomountStateFile() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return std::string(state) + "/rkupdater/automount-hold";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::string(home) + "/.local/state/rkupdater/automount-hold";
    }
    return {};
}

CRkAutomountHold::CRkAutomountHold(IRkSettingsStore& store, std::string stateFile, LogSink log)
    : m_store(store), m_stateFile(std::move(stateFile)), m_log(std::move(log)) {}

CRkAutomountHold::~CRkAutomountHold() {
    Release();
}

void CRkAutomountHold::Log(std::string_view text) const {
    if (m_log) {
        m_log(text);
    }
}

void CRkAutomountHold::RestoreLeftover() {
    if (m_stateFile.empty()) {
        return;
    }
    bool exists = false;
    const std::vector<std::string> keys = ReadRecord(m_stateFile, exists);
    if (!exists) {
        return;
    }
    for (const std::string& key : keys) {
        const std::optional<bool> now = m_store.GetBool(kMediaHandlingSchema, key);
        // Only a key that still reads false is written. One that is already on again, or cannot be
        // read, is left as it is.
        if (now == false && m_store.SetBool(kMediaHandlingSchema, key, true)) {
            Log("Desktop media handling: " + key + " restored after an earlier run ended early.");
        }
    }
    ::unlink(m_stateFile.c_str());
}

// The token is not used here, but the caller has to hold the instance lock: a second updater would
// take the running one's record for a leftover and switch its held keys back on.
RkAutomountHoldState CRkAutomountHold::Start(const IRkHostToken& /*instanceLock*/) {
    if (!m_heldKeys.empty()) {
        return RkAutomountHoldState::kHeld;
    }
    if (!m_store.HasSchema(kMediaHandlingSchema)) {
        Log("Desktop media handling: no automount settings on this desktop; nothing held.");
        return RkAutomountHoldState::kUnsupported;
    }
    // This must come before the values are read: a key an earlier run left off then reads true
    // again and is held and recorded anew, instead of passing for the user's own choice.
    RestoreLeftover();
    std::vector<std::string> on;
    for (std::string_view key : kHeldKeys) {
        if (m_store.GetBool(kMediaHandlingSchema, key) == true) {
            on.emplace_back(key);
        }
    }
    if (on.empty()) {
        Log("Desktop media handling: automount and auto-open are already off.");
        return RkAutomountHoldState::kNothingToDo;
    }
    // The record goes down before the first change, so that a crash at any later point leaves
    // enough behind for the next start to put the user's values back.
    m_heldKeys = on;
    // WriteRecord takes its keys from m_heldKeys, so the list is filled before any setting has
    // changed. On failure it is emptied again, or Release would write keys that were never
    // touched.
    if (!WriteRecord()) {
        m_heldKeys.clear();
        Log("Desktop media handling: the record of held settings cannot be written; nothing "
            "held.");
        return RkAutomountHoldState::kNoRecord;
    }
    std::vector<std::string> changed;
    for (const std::string& key : on) {
        if (m_store.SetBool(kMediaHandlingSchema, key, false)) {
            changed.push_back(key);
            Log("Desktop media handling: " + key + " held off while the updater runs.");
        }
    }
    m_heldKeys = changed;
    if (m_heldKeys.empty()) {
        ::unlink(m_stateFile.c_str());
        return RkAutomountHoldState::kNothingToDo;
    }
    // If both keys were on and one could not be changed, the record shrinks from two lines to one.
    // Should this rewrite fail, the longer record stays and does no harm, since RestoreLeftover
    // skips a key that reads true.
    if (m_heldKeys.size() != on.size()) {
        WriteRecord();
    }
    return RkAutomountHoldState::kHeld;
}

// Safe to repeat, because the emptied list ends a second call at once. The record goes last, so a
// crash halfway still leaves it for the next start.
void CRkAutomountHold::Release() {
    if (m_heldKeys.empty()) {
        return;
    }
    for (const std::string& key : m_heldKeys) {
        if (m_store.SetBool(kMediaHandlingSchema, key, true)) {
            Log("Desktop media handling: " + key + " restored.");
        }
    }
    m_heldKeys.clear();
    ::unlink(m_stateFile.c_str());
}

bool CRkAutomountHold::WriteRecord() const {
    if (m_stateFile.empty()) {
        return false;
    }
    const auto slash = m_stateFile.rfind('/');
    // A file directly under the root is refused, as is a name without a folder.
    if (slash == std::string::npos || slash == 0 ||
        !MakeDirectories(m_stateFile.substr(0, slash))) {
        return false;
    }
    std::string text =
        "# Desktop settings the updater turned off; its next start turns them back on.\n";
    for (const std::string& key : m_heldKeys) {
        text += std::string(kMediaHandlingSchema) + " " + key + " true\n";
    }
    // The text goes to a second name and replaces the record by rename, so a reader finds the old
    // record or the new one, not half of one. A leftover temporary file is removed first because
    // O_EXCL would refuse it.
    const std::string temp = m_stateFile + ".new";
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // A short write counts as failure; the temporary file is then deleted and the previous record
    // stays.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!written || !synced || ::rename(temp.c_str(), m_stateFile.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace rk::desktop
