/*
 * Answers questions about the session from the system layer and passes device changes on. The
 * first subscription opens the watch, whose callback parses a message, adds the drive mask and
 * posts to the dispatcher that serves the subscribers. m_watchMutex guards the start and stop
 * flags and the watch itself, so a subscription after Stop opens no window.
 */
#include "platform/windows/win_session.h"

#include "platform/host_class.h"
#include "platform/windows/win_errors.h"
#include "platform/windows/win_monitor.h"

namespace rk::winhost {

CRkWinSession::CRkWinSession(std::shared_ptr<IRkWinSys> sys, IRkClock& clock,
                             RkInstanceLockFn instanceLock,
                             std::function<std::uint32_t()> driveMask)
    : m_sys(std::move(sys)),
      m_instanceLock(std::move(instanceLock)),
      m_driveMask(std::move(driveMask)),
      m_changes(clock) {}

CRkWinSession::~CRkWinSession() {
    Stop();
}

void CRkWinSession::Stop() {
    std::unique_ptr<IRkWinWatch> watch;
    {
        const std::lock_guard lock(m_watchMutex);
        m_stopped = true;
        // Moved out under the lock and destroyed outside it, so a second Stop, such as the
        // destructor's after the host's, finds no watch left to end.
        watch = std::move(m_watch);
    }
    watch.reset();  // no message comes after this
    // Comes after the watch, because its callback posts to m_changes.
    m_changes.Stop();
}

HostOsClass CRkWinSession::GetHostOsClass() {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    m_sys->OsVersion(major, minor);
    // The registry is asked for version 6.0 alone; elsewhere key64 is false.
    const bool key64 =
        major == 6 && minor == 0 &&
        m_sys->RegKeyExists(RkWinRegRoot::kLocalMachine, RkWinRegView::kDefault, kNtVdm64Key);
    return ClassifyDesktopVersion(major, minor, key64);
}

bool CRkWinSession::IsUserAdmin() {
    return m_sys->IsAdministrator();
}

std::unique_ptr<IRkHostToken> CRkWinSession::AcquireInstanceLock(std::string_view name,
                                                                 RkSysError& error) {
    if (!m_instanceLock) {
        error = kSysErrNotSupported;
        return nullptr;
    }
    return m_instanceLock(name, error);
}

std::unique_ptr<IRkHostToken> CRkWinSession::SubscribeDeviceChanges(
    std::function<void(const RkDeviceChange&)> onChange) {
    {
        const std::lock_guard lock(m_watchMutex);
        if (!m_watchStarted && !m_stopped) {
            // Set before the attempt, so a failed start is not tried again by later subscriptions.
            m_watchStarted = true;
            std::uint32_t error = 0;
            // Without the window the host still answers; the search then finds changes by
            // looking again, as it does on a host that cannot tell.
            m_watch = m_sys->WatchDeviceMessages(
                [this](std::uint32_t event, std::span<const std::uint8_t> record) {
                    if (const auto kind = ParseDeviceChange(event, record)) {
                        m_changes.Post({*kind, m_driveMask()});
                    }
                },
                error);
        }
    }
    return m_changes.Subscribe(std::move(onChange));
}

}  // namespace rk::winhost
