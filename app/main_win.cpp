// rkupdater on Windows: this computer through the Windows host (platform/windows), or a
// virtual player with --sim DIR (made by `rksim create DIR`). The window front end (ui/win32)
// where a window can be shown, the terminal with --console or --json or without a desktop. The
// single instance is the session's named mutex and pipe (app/instance_win.h); the exit code is
// the one the Linux program gives.
#include <io.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/application.h"
#include "app/instance_win.h"
#include "app/launch_options.h"
#include "app/machine_setup.h"
#include "app/program_start.h"
#include "app/recovery_driver_win.h"
#include "app/system_error_texts_win.h"
#include "platform/sim/sim_host.h"
#include "platform/trace/recording_host.h"
#include "platform/windows/win_host.h"
#include "sim/player.h"
#include "ui/win32/win32_dialog_view.h"
#include "ui/win32/win32_front_end.h"

int main(int argc, char** argv) {
    rk::app::RkLaunchOptions launch;
    if (const std::optional<int> ended = rk::app::RkReadLaunch(argc, argv, launch)) {
        return *ended;
    }
    std::string error;
    // The machine: this computer, or the virtual player on the simulated host.
    rk::winhost::RkWinHostOptions windowsOptions;
    windowsOptions.instanceLock = &rk::app::AcquireNamedMutexLock;
    // On this computer the shell keeps AutoPlay off the drives the player comes and goes on.
    windowsOptions.holdAutoplay = launch.simDir.empty();
    const std::shared_ptr<rk::winhost::IRkWinSys> system = rk::winhost::MakeWinSys();
    auto windowsHost = std::make_unique<rk::winhost::CRkWinHost>(std::move(windowsOptions), system);
    std::unique_ptr<rk::CRkSimHost> sim;
    if (!launch.simDir.empty()) {
        int port = 0;
        sim = rk::app::RkMakeVirtualMachine(launch, port, error);
        if (!sim) {
            std::fprintf(stderr, "rkupdater: %s\n", error.c_str());
            return 2;
        }
        // The simulated machine keeps the host class it answers on Linux too: its players are
        // looked for the way the tests on Linux look for them.
        // It keeps the program's data across runs as this computer does (an update cut short
        // is finished by the next start), in a folder of its own beside this computer's.
        std::string dataFolder;
        if (!rk::app::RkSimulatedDataFolder(launch, windowsHost->Files(), dataFolder, error)) {
            std::fprintf(stderr, "rkupdater: %s\n", error.c_str());
            return 2;
        }
        sim->SetProgramDataFolder(dataFolder);
        // The single instance belongs to the user's session, virtual player or not.
        sim->SetInstanceLockTaker(&rk::app::AcquireNamedMutexLock);
    }
    rk::IRkHost& untraced = sim ? static_cast<rk::IRkHost&>(*sim) : *windowsHost;
    const std::unique_ptr<rk::trace::CRkRecordingHost> traced =
        rk::app::RkMakeTraceRecorder(untraced, launch, error);
    if (!traced && !error.empty()) {
        std::fprintf(stderr, "rkupdater: %s\n", error.c_str());
        return 2;
    }
    rk::IRkHost& machine = traced ? *traced : untraced;

    // The window unless the terminal is asked for or no window can be shown (a service, a
    // session without a desktop); Windows has no root to keep the window from.
    std::unique_ptr<IRkFrontEnd> frontEnd;
    // (The probe for a desktop makes a window: not done when the terminal is asked for.)
    const bool terminalAsked = launch.console || launch.json;
    const bool useWindow =
        !terminalAsked && rk::app::ChooseFrontEnd(launch, true, RkWin32DisplayAvailable(), false) ==
                              rk::app::RkFrontEndKind::kWindow;
    if (useWindow) {
        frontEnd = std::make_unique<CRkWin32FrontEnd>();
    } else {
        frontEnd = rk::app::RkMakeTerminalFrontEnd(launch, ::_isatty(::_fileno(stdout)) != 0,
                                                   ::_fileno(stdin));
    }

    rk::app::RkAppParts parts;
    parts.host = &machine;
    parts.lockHost = windowsHost.get();
    parts.frontEnd = frontEnd.get();
    // The host's Windows error codes described in the system's own words.
    rk::app::CRkWinSystemErrorTexts systemTexts(system);
    parts.systemTexts = &systemTexts;
    const CRkConfigInfo productConfig;
    parts.channel = std::make_unique<rk::app::CRkPipeInstanceChannel>(
        rk::app::InstanceObjectName(rk::app::CRkUpdaterApp::InstanceName(productConfig), "pipe"));
    // On this computer the boot ROM's bulk form needs the program's driver package; a virtual
    // player needs none.
    if (!sim) {
        parts.recoveryDriver = rk::app::RkWindowsRecoveryDriver(system, windowsHost->Files());
    }
    return rk::app::RkRunApplication(std::move(parts), launch);
}
