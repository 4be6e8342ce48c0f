// The session the program runs in on Windows: the host class, the user's rights, the single
// instance and device-change notifications.
// - Class: the system's own version (not one a compatibility shim reports) classified by
//   platform/host_class.h; 6.0 with the 64-bit subsystem key is Vista64.
// - Rights: the token is an enabled member of the built-in Administrators group (an elevated
//   process, under user account control).
// - Single instance: the lock taker given by the program (the session's named mutex of
//   app/instance_win.h, which the running copy's pipe shares its name with).
// - Device changes: the first subscription starts the system layer's message window; each
//   change it reports (win_monitor.h) is posted with the drive mask of that moment to the
//   dispatcher, whose thread tells the subscribers. Stop ends the window and the dispatcher
//   before the host's other members go.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/change_dispatcher.h"
#include "platform/host.h"
#include "platform/windows/win_sys.h"

namespace rk::winhost {

using RkInstanceLockFn =
    std::function<std::unique_ptr<IRkHostToken>(std::string_view name, RkSysError& error)>;

inline constexpr const wchar_t* kNtVdm64Key =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Hotfix\\NtVdm64";

class CRkWinSession final : public IRkHostSession {
public:
    CRkWinSession(std::shared_ptr<IRkWinSys> sys, IRkClock& clock, RkInstanceLockFn instanceLock,
                  std::function<std::uint32_t()> driveMask);
    ~CRkWinSession();
    CRkWinSession(const CRkWinSession&) = delete;
    CRkWinSession& operator=(const CRkWinSession&) = delete;

    HostOsClass GetHostOsClass() override;
    bool IsUserAdmin() override;
    std::unique_ptr<IRkHostToken> AcquireInstanceLock(std::string_view name,
                                                      RkSysError& error) override;
    std::unique_ptr<IRkHostToken> SubscribeDeviceChanges(
        std::function<void(const RkDeviceChange&)> onChange) override;
    // Ends the message window and the deliveries; later subscriptions hear nothing.
    void Stop();

private:
    const std::shared_ptr<IRkWinSys> m_sys;
    const RkInstanceLockFn m_instanceLock;
    const std::function<std::uint32_t()> m_driveMask;
    CRkChangeDispatcher m_changes;
    std::mutex m_watchMutex;
    bool m_watchStarted = false;
    bool m_stopped = false;
    std::unique_ptr<IRkWinWatch> m_watch;
};

}  // namespace rk::winhost
