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

// With --trace, a host over `machine` that also writes every exchange to the file; without it
// null. Null with `error` set when the file cannot be had.
std::unique_ptr<trace::CRkRecordingHost> RkMakeTraceRecorder(IRkHost& machine,
                                                             const RkLaunchOptions& launch,
                                                             std::string& error);

}  // namespace rk::app
