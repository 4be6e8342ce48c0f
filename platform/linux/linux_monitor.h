// Device arrivals and removals on Linux, from udev's netlink socket (after udev's rules have
// run, so nodes and their permissions exist): block disks and USB devices.
#pragma once

#include <functional>
#include <memory>

#include "platform/host.h"

namespace rk::linuxhost {

// Calls `onChange` (true: arrival, false: removal) on a watcher thread until the token goes.
// Null when udev cannot be reached.
std::unique_ptr<IRkHostToken> WatchBlockAndUsbDevices(std::function<void(bool arrival)> onChange);

}  // namespace rk::linuxhost
