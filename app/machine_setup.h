// The machine a run of rkupdater talks to, as both systems' mains make it: the virtual player
// of --sim on the simulated host, and the --trace recorder over whichever host it is.
#pragma once

#include <memory>
#include <string>

#include "app/launch_options.h"
#include "platform/sim/sim_host.h"
#include "platform/trace/recording_host.h"

namespace rk::app {

// The player in `launch.simDir` plugged into a simulated host of the asked speed, its cable
// left out when the player was saved unplugged; `port` its place on the bus. Null, with the
// reason in `error`, when the player cannot be loaded.
std::unique_ptr<CRkSimHost> RkMakeVirtualMachine(const RkLaunchOptions& launch, int& port,
                                                 std::string& error);

// The simulated machine's program data folder (its saves and journal, kept across runs as
// this computer keeps them, so that the next process finishes an update cut short): --host-data,
// or the "simulated" folder of this computer's own data folder (`machineFiles`), so that no
// simulated run meets this computer's saves. False, with what to do in `error`, when neither
// can be had.
bool RkSimulatedDataFolder(const RkLaunchOptions& launch, IRkHostFiles& machineFiles,
                           std::string& folder, std::string& error);

// With --trace, a host over `machine` that also writes every exchange to the file; without it
// null. Null with `error` set when the file cannot be had.
std::unique_ptr<trace::CRkRecordingHost> RkMakeTraceRecorder(IRkHost& machine,
                                                             const RkLaunchOptions& launch,
                                                             std::string& error);

}  // namespace rk::app
