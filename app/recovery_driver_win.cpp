/*
 * Builds the product's recovery driver package from its configuration and wraps the check and the
 * staging of it in two callbacks. Both build the package anew on each call through the same
 * function, so they agree on its ids and names. Staging goes through rights, data folder, driver
 * folder and system in that order, and stops at the first failure with its reason as text; an
 * empty text means success.
 */
#include "app/recovery_driver_win.h"

#include <cstdio>
#include <string>
#include <utility>

#include "config/config_info.h"
#include "platform/host_path.h"

namespace rk::app {

namespace {

// Setup API's own error values (HRESULT-like, with the customer bit) the reason explains.
constexpr std::uint32_t kErrNoCatalogForOemInf = 0xE000022F;
constexpr std::uint32_t kErrNotAuthenticode = 0xE0000246;

std::string SystemReason(std::uint32_t error) {
    char number[32];
    // Padded to eight digits: error 5 reads 0x00000005, ten characters and the terminator, which
    // fit the buffer.
    std::snprintf(number, sizeof(number), "0x%08X", static_cast<unsigned>(error));
    std::string reason = std::string("Windows refused the driver package (error ") + number + ")";
    switch (error) {
        case winhost::kWinErrAccessDenied:
            return reason + ": administrator rights are needed.";
        case kErrNoCatalogForOemInf:
        case kErrNotAuthenticode:
            return reason + ": the package has no signed catalog, which this system insists on.";
        case winhost::kWinErrFileNotFound:
            // The setup file names its catalog, which is not made yet.
            return reason + ": a file the package names is missing (its signed catalog).";
        default:
            return reason + ".";
    }
}

}  // namespace

winhost::RkRecoveryPackage RkProductRecoveryPackage() {
    const CRkConfigInfo config;
    winhost::RkRecoveryPackage package;
    config.GetRecoveryUsbIds(&package.vendorId, &package.productId);
    config.GetManufacturerName(&package.provider);
    std::string product;
    config.GetProductString(&product);
    package.deviceName = product + " in recovery mode";
    return package;
}

RkRecoveryDriverParts RkWindowsRecoveryDriver(std::shared_ptr<winhost::IRkWinSys> sys,
                                              IRkHostFiles& files) {
    RkRecoveryDriverParts parts;
    parts.isStaged = [sys] {
        return winhost::IsRecoveryPackageStaged(*sys, RkProductRecoveryPackage());
    };
    // The callback shares ownership of sys but holds files by reference, so the object behind
    // files must outlive the returned parts.
    parts.stage = [sys, &files]() -> std::string {
        if (!sys->IsAdministrator()) {
            return "Installing a driver needs administrator rights: start rkupdater.exe once "
                   "with \"Run as administrator\".";
        }
        std::string data;
        if (files.GetProgramDataFolder(data) != kSysOk) {
            return "The program's data folder could not be had for the driver package.";
        }
        const std::string folder = RkJoinHostPath(data, kRecoveryDriverFolder);
        if (files.MakeHostFolder(folder) != kSysOk) {
            return "The folder " + folder + " could not be made for the driver package.";
        }
        std::uint32_t systemError = 0;
        if (winhost::StageRecoveryPackage(*sys, folder, RkProductRecoveryPackage(), &systemError) ==
            kSysOk) {
            return {};
        }
        // A failure with the error still 0 is taken as the file not being written; any other value
        // goes to SystemReason, where 0xE0000246 gives the signed catalog text.
        if (systemError == 0) {
            return "The driver package could not be written to " + folder + ".";
        }
        return SystemReason(systemError);
    };
    return parts;
}

}  // namespace rk::app
