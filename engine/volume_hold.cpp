#include "engine/volume_hold.h"

#include "device/scsi.h"
#include "device/usb_msc_dev.h"

CRkVolumeHold::CRkVolumeHold(CRkScsi& transport, std::uint16_t index, std::uint16_t searchFlag,
                             Options options)
    : m_transport(transport), m_options(options) {
    m_result = m_transport.FindDrive(index, searchFlag);
    m_letter = static_cast<char>(m_transport.GetDriveLetter());
    if (m_result != RKERR_SUCCESS) {
        return;
    }
    m_result = m_transport.Open();
    if (m_result != RKERR_SUCCESS) {
        return;
    }
    m_opened = true;
    if (m_options.dismount) {
        m_result = m_transport.DismountVolume();
        if (m_result != RKERR_SUCCESS) {
            return;
        }
    }
    m_lockTried = true;
    m_result = m_transport.LockVolume();
}

CRkVolumeHold::~CRkVolumeHold() {
    (void)Release();
}

CRkVolumeHold::Released CRkVolumeHold::Release() {
    Released released;
    if (m_lockTried && (m_result == RKERR_SUCCESS || m_options.unlockRefused)) {
        released.unlocked = m_transport.UnlockVolume();
    }
    if (m_opened) {
        released.closed = m_transport.Close();
    }
    m_opened = m_lockTried = false;
    return released;
}

RkResult RkProbeDataDrive(CRkUsbMscDev& device, std::uint16_t index, char* letter) {
    CRkScsi& transport = *device.GetTransport();
    (void)transport.UnlockVolume();  // the run's hold on the volume in use, if it has one
    (void)transport.Close();
    CRkVolumeHold probe(transport, index, device.GetSearchMode(), {.unlockRefused = true});
    *letter = probe.Letter();
    const CRkVolumeHold::Released released = probe.Release();
    return probe.Result() != RKERR_SUCCESS ? probe.Result() : released.closed;
}

RkResult RkHoldFirstDataDrive(CRkUsbMscDev& device, bool dismount) {
    CRkScsi& transport = *device.GetTransport();
    (void)transport.Close();
    CRkVolumeHold hold(transport, 0, device.GetSearchMode(), {.dismount = dismount});
    hold.Keep();
    return hold.Result();
}
