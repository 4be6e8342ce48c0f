// Device arrivals and removals on Linux, from udev's netlink socket (after udev's rules have
// run, so nodes and their permissions exist): block disks and USB devices. Part of the system
// layer: the host reaches it through CRkLinuxSys::WatchDevices.
#pragma once

#include <memory>

#include "platform/linux/linux_sys.h"

namespace rk::linuxhost {

// Null when udev cannot be reached.
std::unique_ptr<IRkDeviceEvents> OpenUdevDeviceEvents();

}  // namespace rk::linuxhost
