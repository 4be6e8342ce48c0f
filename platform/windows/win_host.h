// The Windows host: the facets of the machine over the system layer (win_sys.h).
// - Session (win_session.h): host class, rights, the single instance, device changes.
// - Volumes (win_volumes.h) and their disks (win_disk.h, win_scsi.h).
// - Volume files (win_volume_files.h) and the host's own files (win_host_files.h).
// - USB devices of the recovery forms (win_usb.h).
// - When asked, the shell's AutoPlay held off the player's drives (win_autoplay.h).
// The system layer is shared with the disk and device handles the host hands out, so a handle
// may outlive the host. The session stops its message window and deliveries first when the
// host goes; never destroy the host from inside one of its notifications.
#pragma once

#include <memory>
#include <string>

#include "platform/host.h"
#include "platform/real_clock.h"
#include "platform/windows/win_autoplay.h"
#include "platform/windows/win_host_files.h"
#include "platform/windows/win_session.h"
#include "platform/windows/win_sys.h"
#include "platform/windows/win_usb.h"
#include "platform/windows/win_volume_files.h"
#include "platform/windows/win_volumes.h"

namespace rk::winhost {

struct RkWinHostOptions {
    // The single-instance lock (the program gives the session's named mutex); none: refused.
    RkInstanceLockFn instanceLock;
    // The program's data folder; "" = the user's own.
    std::string dataFolder;
    // A letter's root folder for its files; null = the volume itself.
    CRkWinVolumeFiles::RootFn volumeRoot;
    // Keep the shell's AutoPlay off the player's drives while the host lives
    // (win_autoplay.h): for a program that works on this computer's devices.
    bool holdAutoplay = false;
};

class CRkWinHost final : public IRkHost {
public:
    // A null system layer is the real one.
    explicit CRkWinHost(RkWinHostOptions options = {}, std::shared_ptr<IRkWinSys> sys = nullptr);
    ~CRkWinHost() override;
    CRkWinHost(const CRkWinHost&) = delete;
    CRkWinHost& operator=(const CRkWinHost&) = delete;

    IRkClock& Clock() override { return m_clock; }
    IRkHostSession& Session() override { return m_session; }
    IRkHostVolumes& Volumes() override { return m_volumes; }
    IRkVolumeFiles& VolumeFiles() override { return m_volumeFiles; }
    IRkHostFiles& Files() override { return m_files; }
    IRkHostUsb& Usb() override { return m_usb; }

private:
    const std::shared_ptr<IRkWinSys> m_sys;
    CRkRealClock m_clock;
    CRkWinVolumes m_volumes;
    CRkWinVolumeFiles m_volumeFiles;
    CRkWinHostFiles m_files;
    CRkWinUsb m_usb;
    CRkWinSession m_session;  // its notifications read the volumes
    std::unique_ptr<CRkWinAutoplayHold> m_autoplay;
};

}  // namespace rk::winhost
