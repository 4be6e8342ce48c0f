// The desktop's disk service (UDisks2 on the system bus), for a user who may not mount or
// unmount a removable disk himself: it mounts or unmounts a block device's file system on the
// user's behalf, never asking the user for a password (the run may be unattended). Each call
// blocks until the service answers, at most `timeoutMs`.
#pragma once

#include <cstdint>
#include <string>

namespace rk::linuxhost {

// 0, or an errno value: EACCES the service refused this user, EBUSY a file on the volume is
// open, ENOENT the service knows no such device, ENOSYS no system bus or no disk service,
// ETIMEDOUT no answer in time, EIO anything else. Mounting a mounted volume and unmounting one
// that is not mounted are successes.
int DiskServiceMount(const std::string& node, std::uint32_t timeoutMs);
int DiskServiceUnmount(const std::string& node, std::uint32_t timeoutMs);

}  // namespace rk::linuxhost
