// rkupdater: the firmware updater. Runs on the Linux host with the player on USB, or with
// --sim DIR against a virtual player made by `rksim create DIR`.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "access/access_rules.h"
#include "access/linux/access_system_linux.h"
#include "app/application.h"
#include "app/instance_channel.h"
#include "app/launch_options.h"
#include "app/machine_setup.h"
#include "app/program_start.h"
#include "config/product_ids.h"
#include "platform/linux/desktop_automount.h"
#include "platform/linux/gio_settings.h"
#include "platform/linux/linux_host.h"
#include "platform/sim/sim_host.h"
#include "platform/sim/sim_state_watch.h"
#include "platform/system/plain_file.h"
#include "platform/trace/recording_host.h"
#include "sim/player.h"

#ifdef RK_HAVE_QT
#include "ui/qt/qt_dialog_view.h"
#include "ui/qt/qt_front_end.h"
#endif

int main(int argc, char** argv) {
    rk::app::RkLaunchOptions launch;
    if (const std::optional<int> ended = rk::app::RkReadLaunch(argc, argv, launch)) {
        return *ended;
    }
    std::string error;

    // The machine: the virtual player on the simulated host, or this computer.
    std::unique_ptr<rk::IRkHost> host;
    std::unique_ptr<rk::CRkSimStateWatch> simWatch;  // goes before the host it watches
    std::unique_ptr<rk::linuxhost::CRkLinuxHost> linuxHost;
    rk::linuxhost::RkLinuxHostOptions linuxOptions;
    linuxOptions.playerVendorIds = {rk::product::kUsbVendorId, rk::product::kRecoveryVendorId};
    linuxHost = std::make_unique<rk::linuxhost::CRkLinuxHost>(linuxOptions);
    if (!launch.simDir.empty()) {
        int port = 0;
        auto sim = rk::app::RkMakeVirtualMachine(launch, port, error);
        if (!sim) {
            std::fprintf(stderr, "rkupdater: %s\n", error.c_str());
            return 2;
        }
        sim->SetHostOsClass(rk::HostOsClass::kOsLinux);
        // The simulated machine keeps the program's data across runs, as this computer does (an
        // update cut short is finished by the next start), in a folder of its own beside this
        // computer's, so that no simulated run meets this computer's saves.
        std::string dataFolder;
        if (!rk::app::RkSimulatedDataFolder(launch, linuxHost->Files(), dataFolder, error)) {
            std::fprintf(stderr, "rkupdater: %s\n", error.c_str());
            return 2;
        }
        sim->SetProgramDataFolder(dataFolder);
        // A machine with little room left, without filling a disk: the free bytes the
        // simulated host reports for its own files.
        if (const char* room = std::getenv("RKUPDATER_SIM_HOST_FREE_BYTES"); room != nullptr) {
            sim->SetHostFreeBytes(std::strtoull(room, nullptr, 10));
        }
        // `rksim plug` and `rksim unplug` from another process move this player's cable.
        simWatch = std::make_unique<rk::CRkSimStateWatch>(*sim, port, launch.simDir);
        host = std::move(sim);
    }
    rk::IRkHost& untraced = host ? *host : *linuxHost;
    // --trace: every exchange with the machine is also written to the support file.
    const std::unique_ptr<rk::trace::CRkRecordingHost> traced =
        rk::app::RkMakeTraceRecorder(untraced, launch, error);
    if (!traced && !error.empty()) {
        std::fprintf(stderr, "rkupdater: %s\n", error.c_str());
        return 2;
    }
    rk::IRkHost& machine = traced ? *traced : untraced;

    // The window where a display is available, unless the terminal is asked for or the process
    // runs as root; the terminal otherwise.
#ifdef RK_HAVE_QT
    constexpr bool kWindowBuilt = true;
    const bool displayAvailable = RkQtDisplayAvailable();
#else
    constexpr bool kWindowBuilt = false;
    const bool displayAvailable = false;
#endif
    [[maybe_unused]] const bool window =
        rk::app::ChooseFrontEnd(launch, kWindowBuilt, displayAvailable, ::geteuid() == 0) ==
        rk::app::RkFrontEndKind::kWindow;
#ifdef RK_HAVE_QT
    // The QApplication, made on the main thread, outlives the window front end.
    std::unique_ptr<CRkQtApplication> qt;
#endif
    std::unique_ptr<IRkFrontEnd> frontEnd;
#ifdef RK_HAVE_QT
    if (window) {
        qt = std::make_unique<CRkQtApplication>(argv[0]);
        frontEnd = std::make_unique<CRkQtFrontEnd>();
    }
#endif
    if (!frontEnd) {
        frontEnd =
            rk::app::RkMakeTerminalFrontEnd(launch, ::isatty(STDOUT_FILENO) != 0, STDIN_FILENO);
    }

    rk::app::RkAppParts parts;
    parts.host = &machine;
    // The single instance belongs to the user's session, virtual player or not.
    parts.lockHost = linuxHost.get();
    parts.frontEnd = frontEnd.get();
    // The channel lives beside the lock, in the folder the Linux host checked for it; without
    // that folder there is no lock either (the start ends with -51).
    const CRkConfigInfo productConfig;
    if (std::string folder; linuxHost->GetInstanceFolder(folder) == rk::kSysOk) {
        parts.channel = std::make_unique<rk::app::CRkUnixInstanceChannel>(
            rk::app::InstanceSocketPath(folder, rk::app::CRkUpdaterApp::InstanceName(productConfig),
                                        static_cast<unsigned>(::geteuid())));
    }
    rk::desktop::CRkGioSettings settings;
    rk::access::CRkLinuxAccessSystem accessSystem;
    if (!host) {
        // The player on this computer's USB: the access rules matter (a virtual player needs
        // none).
        parts.accessRules.system = &accessSystem;
        parts.accessRules.dirs = rk::access::DefaultRulesDirs();
        parts.accessRules.rules = rk::access::ProductAccessRules();
        parts.holdAutomount = [&settings](const rk::IRkHostToken& lock,
                                          std::function<void(std::string_view)> log) {
            auto hold = std::make_shared<rk::desktop::CRkAutomountHold>(
                settings, rk::desktop::DefaultAutomountStateFile(), std::move(log));
            hold->Start(lock);
            return std::shared_ptr<void>(hold);
        };
    }
    return rk::app::RkRunApplication(std::move(parts), launch);
}
