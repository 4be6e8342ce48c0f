#include "config/host_checks.h"

namespace rk {

HostOsClass GetHostOsClass(IRkHost& host) {
    return host.Session().GetHostOsClass();
}

bool IsUserAdmin(IRkHost& host) {
    return host.Session().IsUserAdmin();
}

bool IsSupportedHost(HostOsClass osClass) {
    return osClass != HostOsClass::kOsUnsupported;
}

bool Is64BitHost(HostOsClass osClass) {
    return osClass == HostOsClass::kOsWinXp64 || osClass == HostOsClass::kOsVista64 ||
           osClass == HostOsClass::kOsWinNewer;
}

bool RunsRemovalPopupWatcher(HostOsClass osClass) {
    return osClass == HostOsClass::kOsWin2000;
}

bool RunsWindowCloser(HostOsClass osClass) {
    return osClass == HostOsClass::kOsVista || osClass == HostOsClass::kOsVista64 ||
           osClass == HostOsClass::kOsWinNewer;
}

bool LooksForMtpSupport(HostOsClass osClass) {
    switch (osClass) {
        case HostOsClass::kOsWinXp:
        case HostOsClass::kOsWinXp64:
        case HostOsClass::kOsVista:
        case HostOsClass::kOsVista64:
        case HostOsClass::kOsWinNewer:
        case HostOsClass::kOsLinux:
            return true;
        case HostOsClass::kOsWin2000:
        case HostOsClass::kOsUnsupported:
            return false;
    }
    return false;
}

}  // namespace rk

CRkGlobals::CRkGlobals(rk::IRkHost& host) : CRkBase("CRkGlobals") {
    // The host answers whether the MTP stack is there (the media player's installed version on
    // a desktop host, the MTP library on Linux); older classes never look.
    if (rk::LooksForMtpSupport(host.Session().GetHostOsClass()) && host.Usb().IsMtpAvailable()) {
        m_hasWmp10 = 1;
    }
}
