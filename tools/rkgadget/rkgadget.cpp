// rkgadget — serves a virtual player (a state directory made by rksim) as real USB devices
// through the kernel's gadget framework: configfs gadgets with a FunctionFS function, bound to
// UDCs (dummy_hcd's dummy_udc.N in the VM lane). The mass-storage forms are served as
// bulk-only transport, every command going to the player's SCSI handling; the MTP form is a
// still-image interface carrying PTP containers, its vendor operations going to the player;
// the boot ROM's recovery form takes the image in blocks on its bulk OUT endpoint. The player's
// resets and downloads take it off the bus and bring it back in its next form, on that form's bus.
//
//   rkgadget PLAYER-DIR [--udc dummy_udc.0,dummy_udc.1,dummy_udc.2] [--ready FILE]
//            [--control FIFO] [--trace]
//
// The UDCs: normal firmware, updater firmware, boot ROM. --control makes a FIFO that takes
// the lines "unplug" and "plug" (the cable). Runs until SIGTERM or SIGINT, then unplugs and
// removes the gadget and saves the player. Needs root (configfs, mounting functionfs).
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "sim/player.h"
#include "tools/rkgadget/bridge.h"

namespace {

void Wake(int) {}

// The control FIFO's lines until `stopFd` is signalled. Opened read-write, so that a writer
// closing it is no end of file.
void ServeControl(const std::string& path, int stopFd, rkgadget::CRkBridge& bridge) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::cerr << "rkgadget: " << path << ": " << std::strerror(errno) << "\n";
        return;
    }
    std::string pending;
    char chunk[256];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            break;
        }
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            continue;
        }
        pending.append(chunk, static_cast<std::size_t>(n));
        if (pending.size() > 4096) {
            pending.clear();  // no line is that long
        }
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line == "unplug") {
                bridge.Unplug();
            } else if (line == "plug") {
                bridge.Plug();
            } else if (!line.empty()) {
                std::cerr << "rkgadget: control: unknown request '" << line << "'\n";
            }
        }
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Serves a virtual player as USB gadgets"};
    std::string dir;
    std::string control;
    rkgadget::BridgeOptions options;
    options.udcs = {"dummy_udc.0", "dummy_udc.1", "dummy_udc.2"};
    app.add_option("dir", dir, "Player state directory")->required();
    app.add_option("--udc", options.udcs, "UDCs of the normal, updater and boot ROM forms")
        ->delimiter(',')
        ->capture_default_str();
    app.add_option("--ready", options.readyFile, "File rewritten with the form each bind");
    app.add_option("--control", control, "FIFO to make, taking 'unplug' and 'plug' lines");
    app.add_option("--configfs", options.configfs, "Where configfs is mounted")
        ->capture_default_str();
    app.add_flag("--trace", options.trace, "Log every command (opcode, lengths, status)");
    CLI11_PARSE(app, argc, argv);

    // SIGTERM/SIGINT are taken by a thread of their own; SIGUSR1 interrupts blocked I/O.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    struct sigaction wake {};
    wake.sa_handler = Wake;
    sigaction(SIGUSR1, &wake, nullptr);

    std::string error;
    auto player = rksim::Player::Load(dir, error);
    if (!player) {
        std::cerr << "rkgadget: " << error << "\n";
        return 1;
    }
    if (!control.empty() && ::mkfifo(control.c_str(), 0666) != 0 && errno != EEXIST) {
        std::cerr << "rkgadget: " << control << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    rkgadget::CRkBridge bridge(*player, options);
    const int stopFd = ::eventfd(0, EFD_CLOEXEC);
    std::thread controller;
    if (!control.empty()) {
        controller = std::thread([&] { ServeControl(control, stopFd, bridge); });
    }
    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        bridge.Stop();
    });

    const bool ok = bridge.Run();
    // Ended on its own (a gadget could not be made or bound): let the stopper go.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    const std::uint64_t one = 1;
    (void)::write(stopFd, &one, sizeof one);
    if (controller.joinable()) {
        controller.join();
    }
    ::close(stopFd);
    std::string saveError;
    if (!player->Save(saveError)) {
        std::cerr << "rkgadget: " << saveError << "\n";
        return 1;
    }
    return ok ? 0 : 1;
}
