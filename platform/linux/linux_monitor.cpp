#include "platform/linux/linux_monitor.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace rk::linuxhost {
namespace {

class UdevWatch final : public IRkHostToken {
public:
    UdevWatch(udev* u, udev_monitor* monitor, int stopFd, std::function<void(bool)> onChange)
        : m_udev(u), m_monitor(monitor), m_stopFd(stopFd), m_onChange(std::move(onChange)) {
        m_thread = std::thread([this] { Run(); });
    }
    ~UdevWatch() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_stopFd, &one, sizeof one);
        m_thread.join();
        ::close(m_stopFd);
        udev_monitor_unref(m_monitor);
        udev_unref(m_udev);
    }

private:
    void Run() {
        pollfd fds[2] = {{udev_monitor_get_fd(m_monitor), POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                continue;  // interrupted
            }
            if ((fds[1].revents & POLLIN) != 0) {
                return;
            }
            while (udev_device* d = udev_monitor_receive_device(m_monitor)) {
                const char* action = udev_device_get_action(d);
                if (action != nullptr && std::strcmp(action, "add") == 0) {
                    m_onChange(true);
                } else if (action != nullptr && std::strcmp(action, "remove") == 0) {
                    m_onChange(false);
                }
                udev_device_unref(d);
            }
        }
    }

    udev* m_udev;
    udev_monitor* m_monitor;
    int m_stopFd;
    std::function<void(bool)> m_onChange;
    std::thread m_thread;
};

}  // namespace

std::unique_ptr<IRkHostToken> WatchBlockAndUsbDevices(std::function<void(bool arrival)> onChange) {
    udev* u = udev_new();
    if (u == nullptr) {
        return nullptr;
    }
    udev_monitor* monitor = udev_monitor_new_from_netlink(u, "udev");
    const int stopFd = ::eventfd(0, EFD_CLOEXEC);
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
    return std::make_unique<UdevWatch>(u, monitor, stopFd, std::move(onChange));
}

}  // namespace rk::linuxhost
