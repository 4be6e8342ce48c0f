// The driver package of the boot ROM's recovery form: a setup information file that binds the
// system's own WinUSB driver (inbox from Windows 8 on) to the boot ROM's USB ids and gives the
// device the recovery interface class (kGuidRecoveryInterface), under which the host opens it
// (win_usb.h). The HID and mass-storage forms need no driver of the program's.
//
// Staging hands the file to the system's setup services (SetupCopyOEMInfW, from the folder it
// was written to, never overwriting a package already staged), which then install it when the
// device is plugged in. Windows installs only a package with a signed catalog: making and
// signing that catalog is not done here (see docs/windows.md), so on a machine that enforces
// signatures the staging is refused and the program goes on without it, as it does whenever
// staging fails.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host.h"
#include "platform/windows/win_sys.h"

namespace rk::winhost {

// The recovery device class the package defines ({B6E1F1C2-57A4-4C3E-9D21-5A0C7E3F4D18}).
inline constexpr RkWinGuid kGuidRecoveryDeviceClass{
    0xB6E1F1C2, 0x57A4, 0x4C3E, {0x9D, 0x21, 0x5A, 0x0C, 0x7E, 0x3F, 0x4D, 0x18}};

inline constexpr const char* kRecoveryInfName = "rkrecovery.inf";
inline constexpr const char* kRecoveryCatalogName = "rkrecovery.cat";

struct RkRecoveryPackage {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string provider;    // the maker's name, as the device manager shows it
    std::string deviceName;  // the device's name there
    std::string driverVersion = "1.0.0.0";
    std::string driverDate = "01/01/2027";  // mm/dd/yyyy
};

// The setup information file (CRLF lines, as the setup services read them). Names are quoted;
// a '"' or a '%' in them is written doubled, as INF strings escape them.
std::string RecoveryInfText(const RkRecoveryPackage& package);

// Writes the file into `folder` and stages it; kSysOk once the system took it, or when the
// system already holds this very file (staging never overwrites). `systemError`: the system's
// own error value of a refused staging (0 otherwise), for the reason shown.
RkSysError StageRecoveryPackage(IRkWinSys& sys, const std::string& folder,
                                const RkRecoveryPackage& package,
                                std::uint32_t* systemError = nullptr);

// The system holds this package: one of its setup files is this package's text byte for byte (a
// package of other ids or another version does not count). A listing the system refuses counts as
// not staged.
bool IsRecoveryPackageStaged(IRkWinSys& sys, const RkRecoveryPackage& package);

}  // namespace rk::winhost
