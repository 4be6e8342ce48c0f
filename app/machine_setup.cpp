#include "app/machine_setup.h"

#include "framework/program_version.h"
#include "platform/host_path.h"
#include "platform/system/plain_file.h"
#include "sim/player.h"

namespace rk::app {

std::unique_ptr<CRkSimHost> RkMakeVirtualMachine(const RkLaunchOptions& launch, int& port,
                                                 std::string& error) {
    std::shared_ptr<rksim::Player> player = rksim::Player::Load(launch.simDir, error);
    if (!player) {
        return nullptr;
    }
    auto sim = std::make_unique<CRkSimHost>(launch.realTime ? CRkSimClock::Mode::kReal
                                                            : CRkSimClock::Mode::kVirtual);
    // A player left unplugged (`rksim unplug`) stays off the bus: a machine without one.
    const bool unplugged = player->GetForm() == rksim::Form::kUnplugged;
    port = sim->Connect(player);
    if (unplugged) {
        sim->Unplug(port);
    }
    return sim;
}

bool RkSimulatedDataFolder(const RkLaunchOptions& launch, IRkHostFiles& machineFiles,
                           std::string& folder, std::string& error) {
    folder = launch.hostData;
    if (!folder.empty()) {
        return true;
    }
    if (machineFiles.GetProgramDataFolder(folder) != kSysOk || folder.empty()) {
#ifdef _WIN32
        error = "no folder for the program's data (set LOCALAPPDATA, or give --host-data DIR)";
#else
        error =
            "no folder for the program's data (set XDG_DATA_HOME or HOME, or give "
            "--host-data DIR)";
#endif
        folder.clear();
        return false;
    }
    folder = RkJoinHostPath(folder, "simulated");
    return true;
}

std::unique_ptr<trace::CRkRecordingHost> RkMakeTraceRecorder(IRkHost& machine,
                                                             const RkLaunchOptions& launch,
                                                             std::string& error) {
    error.clear();
    if (launch.traceFile.empty()) {
        return nullptr;
    }
    trace::RkTraceOptions options;
    options.wholeData = launch.traceBytes;
    options.note = "rkupdater " + RkProgramVersionText();
    RkSysError traceError = kSysOk;
    auto traced =
        std::make_unique<trace::CRkRecordingHost>(machine, launch.traceFile, options, traceError);
    if (traceError != kSysOk) {
        error = "the trace file " + launch.traceFile + " " + RkPlainFileErrorText(traceError) +
                "; nothing was done";
        return nullptr;
    }
    return traced;
}

}  // namespace rk::app
