#include "platform/host_class.h"

namespace rk {

HostOsClass ClassifyDesktopVersion(std::uint32_t major, std::uint32_t minor, bool has64BitKey) {
    if (major == 5) {
        return minor == 0   ? HostOsClass::kOsWin2000
               : minor == 1 ? HostOsClass::kOsWinXp
                            : HostOsClass::kOsWinXp64;
    }
    if (major == 6 && minor == 0) {
        return has64BitKey ? HostOsClass::kOsVista64 : HostOsClass::kOsVista;
    }
    if ((major == 6 && minor >= 1) || major >= 10) {
        return HostOsClass::kOsWinNewer;
    }
    return HostOsClass::kOsUnsupported;
}

bool IsMediaPlayer10OrLater(std::span<const std::uint8_t> value) {
    if (value.size() < 4) {
        return false;
    }
    const unsigned version = value[2] | static_cast<unsigned>(value[3]) << 8;
    return version >= 10;
}

}  // namespace rk
