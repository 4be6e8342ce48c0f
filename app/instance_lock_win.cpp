// The single-instance lock on Windows: a named mutex in the session's namespace. The mutex is
// owned, not merely created: a copy that ended without releasing it leaves it abandoned, and the
// next copy takes it over. A mutex is recursive for the thread that owns it, so the names this
// process holds are also kept in a set: a second take in the same process is refused as it is
// from another one.
#include "app/instance_win.h"

#include <windows.h>

#include <mutex>
#include <set>
#include <string>

namespace rk::app {

namespace {

std::mutex g_heldMutex;
std::set<std::string> g_held;

class CRkMutexToken final : public IRkHostToken {
public:
    CRkMutexToken(HANDLE mutex, std::string name) : m_mutex(mutex), m_name(std::move(name)) {}
    ~CRkMutexToken() override {
        // Released by its owner thread; closed from another, the mutex is left abandoned,
        // which the next taker accepts.
        ::ReleaseMutex(m_mutex);
        ::CloseHandle(m_mutex);
        const std::lock_guard lock(g_heldMutex);
        g_held.erase(m_name);
    }
    CRkMutexToken(const CRkMutexToken&) = delete;
    CRkMutexToken& operator=(const CRkMutexToken&) = delete;

private:
    HANDLE m_mutex;
    std::string m_name;
};

std::wstring WideAscii(std::string_view text) {
    return std::wstring(text.begin(), text.end());
}

}  // namespace

std::string InstanceObjectName(std::string_view name, std::string_view kind) {
    std::string out = "rkupdater-";
    out += kind;
    out += '-';
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        out += plain ? c : '_';
    }
    DWORD session = 0;
    if (::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) {
        out += "-s" + std::to_string(session);
    }
    return out;
}

std::unique_ptr<IRkHostToken> AcquireNamedMutexLock(std::string_view name, RkSysError& error) {
    const std::string object = InstanceObjectName(name, "lock");
    const std::lock_guard lock(g_heldMutex);
    if (g_held.count(object) != 0) {
        error = kSysErrExists;
        return nullptr;
    }
    const std::wstring full = L"Local\\" + WideAscii(object);
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, full.c_str());
    if (mutex == nullptr) {
        error = ::GetLastError() == ERROR_ACCESS_DENIED ? kSysErrAccess : kSysErrIo;
        return nullptr;
    }
    const DWORD waited = ::WaitForSingleObject(mutex, 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        ::CloseHandle(mutex);
        error = waited == WAIT_TIMEOUT ? kSysErrExists : kSysErrIo;
        return nullptr;
    }
    g_held.insert(object);
    error = kSysOk;
    return std::make_unique<CRkMutexToken>(mutex, object);
}

}  // namespace rk::app
