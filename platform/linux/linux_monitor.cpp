/*
 * Waits for block disks and USB devices to come and go and reports them one per call. The open
 * function builds a filtered udev monitor and an eventfd and hands both to one event object. Its
 * wait polls the two descriptors together, so another thread can end the wait by making the
 * eventfd readable.
 */
#include "platform/linux/linux_monitor.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>

namespace rk::linuxhost {
namespace {

class CRkUdevEvents final : public IRkDeviceEvents {
public:
    // Takes over the caller's udev references and the descriptor. The destructor releases them, so
    // no thread may still be inside Next by then.
    CRkUdevEvents(udev* u, udev_monitor* monitor, int stopFd)
        : m_udev(u), m_monitor(monitor), m_stopFd(stopFd) {}
    ~CRkUdevEvents() override {
        ::close(m_stopFd);
        udev_monitor_unref(m_monitor);
        udev_unref(m_udev);
    }
    CRkUdevEvents(const CRkUdevEvents&) = delete;
    CRkUdevEvents& operator=(const CRkUdevEvents&) = delete;

    // The monitor's socket is non-blocking and level-triggered: one device is taken per wake-up
    // and the next poll reports the rest. The stop event is never read, so it stays set.
    bool Next(bool& arrival) override {
        pollfd fds[2] = {{udev_monitor_get_fd(m_monitor), POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                continue;  // interrupted
            }
            // Checked before the monitor, so devices still queued are dropped once Stop was
            // called.
            if ((fds[1].revents & POLLIN) != 0) {
                return false;
            }
            if ((fds[0].revents & POLLIN) == 0) {
                continue;
            }
            udev_device* d = udev_monitor_receive_device(m_monitor);
            if (d == nullptr) {
                continue;
            }
            // The action string belongs to the device, so it is compared before the reference is
            // given up.
            const char* action = udev_device_get_action(d);
            const bool add = action != nullptr && std::strcmp(action, "add") == 0;
            const bool remove = action != nullptr && std::strcmp(action, "remove") == 0;
            udev_device_unref(d);
            // Other actions, such as "change", leave both flags false and the wait goes on.
            if (add || remove) {
                arrival = add;
                return true;
            }
        }
    }

    void Stop() override {
        // An eventfd takes 8-byte writes and adds them to its counter; a nonzero counter polls as
        // readable.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_stopFd, &one, sizeof one);
    }

private:
    udev* m_udev;
    udev_monitor* m_monitor;
    int m_stopFd;
};

}  // namespace

std::unique_ptr<IRkDeviceEvents> OpenUdevDeviceEvents() {
    udev* u = udev_new();
    if (u == nullptr) {
        return nullptr;
    }
    udev_monitor* monitor = udev_monitor_new_from_netlink(u, "udev");
    const int stopFd = ::eventfd(0, EFD_CLOEXEC);
    // The tests short-circuit, so a null monitor never reaches the filter calls. The filters go in
    // before receiving starts, which keeps other subsystems' events out of the queue.
    if (monitor == nullptr || stopFd < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor, "block", "disk") < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        if (stopFd >= 0) {
            ::close(stopFd);
        }
        if (monitor != nullptr) {
            udev_monitor_unref(monitor);
        }
        udev_unref(u);
        return nullptr;
    }
    return std::make_unique<CRkUdevEvents>(u, monitor, stopFd);
}

}  // namespace rk::linuxhost
