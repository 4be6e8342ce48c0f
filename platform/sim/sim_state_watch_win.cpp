// The state folder's watch on Windows: a change notification on the folder (a file written or
// renamed into it) and an event that ends the wait. The notification names no file, so each
// one is answered by a look at the state file, which only acts when the cable it records
// disagrees with the player in memory.
#include <windows.h>

#include "platform/sim/sim_state_watch.h"

namespace rk {

struct CRkSimStateWatch::Os {
    HANDLE change = INVALID_HANDLE_VALUE;
    HANDLE stop = nullptr;
};

CRkSimStateWatch::CRkSimStateWatch(CRkSimHost& host, int port, std::string dir)
    : m_host(host), m_port(port), m_dir(std::move(dir)), m_os(std::make_unique<Os>()) {
    m_os->stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_os->change = ::FindFirstChangeNotificationA(
        m_dir.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
    // Read once the folder is watched: a change from here on is either in this reading or
    // notified.
    m_lastSaved = RkSavedCableIn(m_dir);
    if (m_os->stop == nullptr || m_os->change == INVALID_HANDLE_VALUE) {
        if (m_os->change != INVALID_HANDLE_VALUE) {
            ::FindCloseChangeNotification(m_os->change);
            m_os->change = INVALID_HANDLE_VALUE;
        }
        return;
    }
    m_thread = std::thread([this] { Wait(); });
}

CRkSimStateWatch::~CRkSimStateWatch() {
    if (m_thread.joinable()) {
        ::SetEvent(m_os->stop);
        m_thread.join();
    }
    if (m_os->change != INVALID_HANDLE_VALUE) {
        ::FindCloseChangeNotification(m_os->change);
    }
    if (m_os->stop != nullptr) {
        ::CloseHandle(m_os->stop);
    }
}

bool CRkSimStateWatch::Watching() const {
    return m_os->change != INVALID_HANDLE_VALUE;
}

void CRkSimStateWatch::Wait() {
    const HANDLE handles[2] = {m_os->change, m_os->stop};
    for (;;) {
        const DWORD which = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (which != WAIT_OBJECT_0) {
            return;  // the stop, or a failed wait
        }
        Check();
        if (!::FindNextChangeNotification(m_os->change)) {
            return;
        }
    }
}

}  // namespace rk
