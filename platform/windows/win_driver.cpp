#include "platform/windows/win_driver.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <vector>

#include "platform/host_path.h"
#include "platform/system/fd_io.h"
#include "platform/windows/win_errors.h"

namespace rk::winhost {

namespace {

std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '%') {
            out += c;
        }
        if (c != '\r' && c != '\n') {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

std::string RecoveryInfText(const RkRecoveryPackage& p) {
    char ids[32];
    std::snprintf(ids, sizeof(ids), "USB\\VID_%04X&PID_%04X", p.vendorId, p.productId);
    const std::string lines[] = {
        "; Binds the system's WinUSB driver to the player's boot ROM in recovery mode.",
        "[Version]",
        "Signature   = \"$Windows NT$\"",
        "Class       = Player_Recovery_Device",
        "ClassGuid   = " + GuidText(kGuidRecoveryDeviceClass),
        "Provider    = %ProviderName%",
        std::string("CatalogFile = ") + kRecoveryCatalogName,
        "DriverVer   = " + p.driverDate + "," + p.driverVersion,
        "",
        "[ClassInstall32]",
        "AddReg = ClassInstall_AddReg",
        "",
        "[ClassInstall_AddReg]",
        "HKR,,,,%ClassName%",
        "HKR,,Icon,,\"-20\"",
        "",
        "[Manufacturer]",
        "%ProviderName% = Devices,NTamd64",
        "",
        "[Devices.NTamd64]",
        std::string("%DeviceName% = Recovery_Install, ") + ids,
        "",
        "[Recovery_Install]",
        "Include = winusb.inf",
        "Needs   = WINUSB.NT",
        "",
        "[Recovery_Install.Services]",
        "Include = winusb.inf",
        "Needs   = WINUSB.NT.Services",
        "",
        "[Recovery_Install.HW]",
        "AddReg = Recovery_AddReg",
        "",
        "[Recovery_AddReg]",
        "HKR,,DeviceInterfaceGUIDs,0x10000,\"" + GuidText(kGuidRecoveryInterface) + "\"",
        "",
        "[Strings]",
        "ProviderName = " + Quoted(p.provider),
        "DeviceName   = " + Quoted(p.deviceName),
        "ClassName    = \"Player Recovery Device Class\"",
    };
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

RkSysError StageRecoveryPackage(IRkWinSys& sys, const std::string& folder,
                                const RkRecoveryPackage& package, std::uint32_t* systemError) {
    if (systemError != nullptr) {
        *systemError = 0;
    }
    const std::string path = RkJoinHostPath(folder, kRecoveryInfName);
    const std::string text = RecoveryInfText(package);
    int fd = -1;
    if (const int error = RkOpenFileForWrite(path, fd); error != 0) {
        return static_cast<RkSysError>(error);
    }
    int error = RkWriteFully(
        fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (const int closed = RkCloseFile(fd); error == 0) {
        error = closed;
    }
    if (error != 0) {
        return static_cast<RkSysError>(error);
    }
    const std::uint32_t staged = sys.CopyOemInf(Widen(path), Widen(folder));
    if (staged == kWinOk || staged == kWinErrFileExists) {
        return kSysOk;
    }
    if (systemError != nullptr) {
        *systemError = staged;
    }
    return FromWinError(staged);
}

bool IsRecoveryPackageStaged(IRkWinSys& sys, const RkRecoveryPackage& package) {
    std::vector<RkWinStagedFile> files;
    if (sys.ListStagedInfs(files) != kWinOk) {
        return false;
    }
    const std::string text = RecoveryInfText(package);
    std::vector<std::uint8_t> content(text.size());
    for (const RkWinStagedFile& file : files) {
        // The folder holds the system's own files by the hundred: only one of the package's
        // size is opened.
        if (file.size != text.size()) {
            continue;
        }
        int fd = -1;
        if (RkOpenFileForRead(Narrow(file.path), fd) != 0) {
            continue;
        }
        // The size again, as the file is now: no more than the package's is read.
        std::uint64_t size = 0;
        const bool same =
            RkFileSize(fd, size) == 0 && size == text.size() && RkReadFully(fd, content) == 0 &&
            std::equal(content.begin(), content.end(), text.begin(), text.end(),
                       [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
        RkCloseFile(fd);
        if (same) {
            return true;
        }
    }
    return false;
}

}  // namespace rk::winhost
